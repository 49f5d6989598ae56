// The judge of a transfer's silence: each process the transfer runs is
// classed from its own command and from its parent's class, local work
// passing down to everything it runs; what runs above the first git (a
// script named git that runs the real one) only waits for it.
#include "git/transfer.h"

#include <optional>
#include <vector>

#include "git/cmd.h"

namespace brenvik {
namespace {

// git commands that move a transfer's data, or wait for those that do.
constexpr std::string_view kTransferCommands[] = {
    "fetch",       "pull",          "push",        "clone",        "ls-remote",     "fetch-pack",
    "send-pack",   "index-pack",    "unpack-objects", "pack-objects", "upload-pack", "receive-pack",
    "upload-archive", "http-fetch", "http-push",
};

// What git hands the program that reaches the other side (ssh, or a shell
// that runs the user's ssh command or a local path's server).
constexpr std::string_view kRemoteCommands[] = {"git-upload-pack", "git-receive-pack", "git-upload-archive"};
// The one argument of git's question to an ssh command it does not know
// ("<ssh> -G <host>"), asked before it connects.
constexpr std::string_view kSshVariantProbe = "-G";

// git's options before the command that take the next word as their value.
constexpr std::string_view kOptionsWithValue[] = {"-C",          "-c",           "--git-dir",    "--work-tree",
                                                  "--namespace", "--super-prefix", "--config-env"};

std::string_view _base_name(std::string_view path) {
    usize slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool _is_transfer_command(std::string_view command) {
    if (command.starts_with("remote-")) return true;
    for (std::string_view c : kTransferCommands)
        if (command == c) return true;
    return false;
}

bool _reaches_the_other_side(const Process_Member& m) {
    for (std::string_view word : m.args) {
        if (word == kSshVariantProbe) return true;
        for (std::string_view c : kRemoteCommands)
            if (word.find(c) != std::string_view::npos) return true;
    }
    return false;
}

// A program named git that is not git's own program file: a script (its
// interpreter is what runs) or another program that stands in for git and
// runs the real one, for tracing or to pick a version.
bool _stands_in_for_git(const Process_Member& m) {
    return m.name == "git" && !m.exe.empty() && !_base_name(m.exe).starts_with("git");
}

// Wrapper: above the first git, waiting for it (a stand-in for git and what
// it runs beside the real one).
enum class Kind : u8 { Unknown, Transfer, Local, Wrapper };

}  // namespace

std::string_view git_command_of(const Process_Member& m) {
    if (_stands_in_for_git(m)) return {};
    // The kernel cuts names at 15 bytes ("git-receive-pac"): the command
    // line has the whole of a dashed name.
    if (m.name.starts_with("git-")) {
        std::string_view program = m.args.empty() ? std::string_view() : _base_name(m.args[0]);
        std::string_view dashed = program.starts_with(m.name) ? program : m.name;
        return dashed.substr(4);
    }
    if (m.name != "git") return {};
    for (usize i = 1; i < m.args.size(); ++i) {
        std::string_view word = m.args[i];
        if (!word.starts_with('-')) return word;
        for (std::string_view o : kOptionsWithValue)
            if (word == o) {
                ++i;
                break;
            }
    }
    return {};
}

bool git_is_program(const Process_Member& m) {
    // A program file replaced while it runs reads "git (deleted)".
    const std::string_view file = m.exe.empty() ? m.name : _base_name(m.exe);
    return file.starts_with("git") && (file.size() == 3 || file[3] == '-' || file[3] == ' ');
}

bool git_transfer_waits(std::span<const Process_Member> members) {
    if (members.empty()) return false;
    std::vector<Kind> kinds(members.size(), Kind::Unknown);
    std::vector<bool> is_git(members.size());
    for (usize i = 0; i < members.size(); ++i) is_git[i] = !git_command_of(members[i]).empty();
    auto parent_of = [&](usize i) -> std::optional<usize> {
        for (usize j = 0; j < members.size(); ++j)
            if (j != i && members[j].pid == members[i].parent) return j;
        return std::nullopt;
    };
    // A parent's class first: descent, one generation per pass.
    for (bool more = true; more;) {
        more = false;
        for (usize i = 0; i < members.size(); ++i) {
            if (kinds[i] != Kind::Unknown) continue;
            const Process_Member& m = members[i];
            const std::optional<usize> p = parent_of(i);
            const Kind parent = p ? kinds[*p] : Kind::Unknown;
            if (p && parent == Kind::Unknown) continue;  // its parent is classed first
            more = true;
            // Not yet under a git: a stand-in for git, or what that runs
            // beside the real one. The first git is judged as if we had
            // started it.
            if (!p || parent == Kind::Wrapper) {
                if (!is_git[i]) {
                    kinds[i] = Kind::Wrapper;
                    continue;
                }
            }
            const bool under_git = p && parent != Kind::Wrapper;
            Kind own;
            std::string_view command = git_command_of(m);
            if (!command.empty()) own = _is_transfer_command(command) ? Kind::Transfer : Kind::Local;
            else if (_reaches_the_other_side(m)) own = Kind::Transfer;
            // What the transport runs (a proxy command, the rest of an ssh
            // wrapper) is the transport too; whatever else git runs itself
            // is a hook, a filter or a helper.
            else own = under_git && !is_git[*p] ? Kind::Transfer : Kind::Local;
            kinds[i] = parent == Kind::Local ? Kind::Local : own;
        }
    }
    bool transfer = false;
    for (Kind k : kinds) {
        if (k == Kind::Transfer) transfer = true;
        else if (k != Kind::Wrapper) return false;
    }
    return transfer;
}

Process_Options git_transfer_options(std::span<const std::string_view> args, i64 stall_seconds) {
    Process_Options po;
    po.args = args;
    po.env = git_env(Mode::Write);
    po.stderr_mode = Stderr_Mode::Pipe;
    po.stall_ms = stall_seconds * 1000;
    po.stall_counts = git_transfer_waits;
    return po;
}

}  // namespace brenvik
