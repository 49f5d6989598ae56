// Write operations on branches and refs: the message a merge of a branch
// is given (git's own, as for its short name), and the check that a
// non-forced delete of a branch and its remote branch loses no commit.
#include <string>

#include "app/repo/message_encoding.h"
#include "app/repo/ops.h"
#include "app/repo/ops_internal.h"
#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/parse_refs.h"

namespace brenvik {

// The message git writes when it merges a branch or remote branch named by
// its short name ("Merge branch 'feat'", with the log and the branch's
// description the user's configuration asks for); handed the full name, git
// writes that instead. Made by git's own fmt-merge-msg from the line a
// merge of the short name gives it, less the lines crediting authors that it
// adds and a merge without an editor does not. Those lines are told apart
// by a comment character of our own for that one run, since the user's own
// may begin git's log lines too ("* feat:" under a comment character of
// "*"). git labels the commit with the repository's commit encoding and
// gives the subjects of the log as the commits hold them, so the branch's
// name is handed to it in that encoding too: the title reads as the name
// was written. `*refused` says why when the encoding cannot hold the name.
// Empty for anything else, or when git cannot say: the merge then writes
// its own.
std::string_view _merge_message(const Repo& repo, std::string_view target, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp, std::string_view* refused) {
    std::string_view what;
    if (target.starts_with("refs/heads/"))
        what = "branch";
    else if (target.starts_with("refs/remotes/"))
        what = "remote-tracking branch";
    else
        return {};
    const std::string_view rev[] = {"rev-parse", "--verify", "--quiet", target};
    Process_Result id = git_run(repo, Mode::Read, rev, temp);
    if (!id.ok) return {};
    const std::string_view name = ref_short_name(target);
    Message_Bytes written = message_in_commit_encoding(repo, name, temp);
    if (!written.ok) {
        *refused = arena_copy(mem, format("Not merged: the message would name %s, and %s", utf8_shown_line(name),
                                          written.error));
        return {};
    }
    const std::string line = format("%s\t\t%s '%s' of .\n", trim(id.stdout), what, written.bytes);
    // A control character begins none of the lines fmt-merge-msg writes
    // itself (the title, the indented log and description, "* name:").
    constexpr char kCredit = '\x01';
    const std::string_view fmt[] = {"-c", "core.commentChar=\x01", "fmt-merge-msg"};
    Process_Result message = git_run(repo, Mode::Read, fmt, temp, {.stdin = line});
    if (!message.ok) return {};
    std::pmr::string kept(temp);
    kept.reserve(message.stdout.size());
    for (std::string_view rest = message.stdout; !rest.empty();) {
        const usize nl = rest.find('\n');
        const std::string_view one = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        rest.remove_prefix(one.size());
        if (!one.starts_with(kCredit)) kept.append(one);
    }
    // Without its last line ends, as git's own message: git ends a message
    // it is handed with one, before the list of conflicts it may add.
    std::string_view text = kept;
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text.empty() ? std::string_view() : arena_copy(mem, text);
}

// A non-forced delete whose branch also goes from the remote: both must be
// merged into HEAD, or the commits would be lost on both sides.
std::string_view _unmerged_name(const Repo& repo, const Op& op, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp) {
    std::string local = format("refs/heads/%s", op.target);
    if (!is_ancestor(repo, local, temp)) return op.target;
    if (!is_ancestor(repo, op.remote_branch.id, temp))
        return arena_copy(mem, format("%s/%s", op.remote_branch.remote, op.remote_branch.branch));
    return {};
}

}  // namespace brenvik
