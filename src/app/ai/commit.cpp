// Commit-message generation: Idle → collecting the staged diff → asking the
// tool → rechecking the staged state → Idle. Every step that starts new
// background work raises the tab's AI generation first, and every completion
// ignores results of an older generation, so a cancelled or restarted
// request never writes into the commit box.
#include "app/ai/commit.h"

#include <algorithm>
#include <memory_resource>
#include <new>

#include "app/ai/instructions.h"
#include "app/ai/merge.h"
#include "app/ai/plain.h"
#include "app/ai/reply.h"
#include "app/ai/request.h"
#include "app/ai/run.h"
#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/views/changes.h"
#include "app/views/commit_box.h"
#include "core/arena.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"

namespace brenvik {

namespace {

constexpr f64 kToastSeconds = 4;
// Added after each chunk that is cut short. Its 17 bytes are not counted in the file's allowance,
// so the trimmed diff can run over its budget by up to that much per file.
constexpr std::string_view kTruncated = "[diff truncated]\n";
// The leading line feed ties the match to the start of a line. Changed and context lines inside a
// hunk begin with "+", "-" or a space, so a quoted header in a file's text does not match.
constexpr std::string_view kDiffStart = "\ndiff --git ";

// The payload is built in the job's own memory, so nothing here deletes it. Text it refers to must
// be copied into that memory too, as the callers do with arena_copy.
template <class T>
T* _payload(Job* job) {
    std::pmr::memory_resource* mem = job_mem(job);
    return new (mem->allocate(sizeof(T), alignof(T))) T{};
}

// Null when the app is gone or has no current tab, so callers test it before they compare
// generations.
Tab* _done_tab() {
    App* app = app_ptr;
    return app ? app->tab : nullptr;
}

// The base of an amended commit's diff: its parent, else the empty tree (a
// first commit); empty when neither can be had.
std::string_view _amend_base(const Repo& repo, std::pmr::memory_resource* mem) {
    const std::string_view parent[] = {"rev-parse", "-q", "--verify", "HEAD^"};
    if (git_run(repo, Mode::Read, parent, mem).ok) return "HEAD^";
    // Git computes the empty tree's id in the repository's own hash format, so the id need not be
    // written here for each format. Without -w nothing is stored.
    const std::string_view empty_tree[] = {"hash-object", "-t", "tree", "/dev/null"};
    Process_Result run = git_run(repo, Mode::Read, empty_tree, mem);
    return run.ok ? trim(run.stdout) : std::string_view();
}

}  // namespace

// The budget counts bytes of diff, while the cap counts bytes of the finished JSON, which also
// holds the statistics, the instructions and the escaping. That is why the budget starts well
// below the cap.
Ai_Commit_Sizes ai_commit_sizes(Ai_Provider provider) {
    if (ai_is_cli(provider)) return {65536, 262144, ai_stat_limit(262144)};
    return {8192, 12288, ai_stat_limit(12288)};
}

i64 ai_stat_limit(i64 cap) { return cap <= 12288 ? 2048 : 16384; }

// Hashes the text now in the commit box. Equal values at the start and at the recheck mean that
// the user has not edited the message while the tool worked.
u64 ai_message_fingerprint(const Changes_View& view) {
    std::pmr::monotonic_buffer_resource mem;
    return fnv1a64(commit_message(view, &mem));
}

// The raw listing gives modes, full object ids and paths, so any change to staged content changes
// the hash without a diff being read. An amend uses it as it is: it only tells whether the staged
// state moved, so no base is needed.
u64 ai_staged_fingerprint(const Repo& repo, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"diff", "--cached", "--raw", "--no-abbrev"};
    return fnv1a64(git_run(repo, Mode::Read, args, mem).stdout);
}

std::string_view _ai_trim_right(std::string_view text) {
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Strips line breaks only, so the indentation of the first line stays.
std::string_view _ai_trim_breaks(std::string_view text) {
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// ---- starting ----------------------------------------------------------------------

void ai_commit_start(App& app) {
    Tab* tab = app.tab;
    if (!tab) return;
    // The cancel goes first, so that whatever it resets in the tab is set afresh below.
    ai_cancel(app);
    tab->ai_busy = true;
    tab->ai_retried = false;
    // Taken before any work starts, and not again on the retry, which enters at _ai_commit_load.
    // An edit made at any time during the request is therefore noticed.
    tab->ai_message_fp = ai_message_fingerprint(tab->changes);
    _ai_commit_load(app, ai_commit_sizes(ai_state().provider).budget);
}

// Serves both the first attempt and the smaller retry. The caller has already set ai_busy; each
// early return below must clear it, while a pushed job leaves it set for the completion to deal
// with.
void _ai_commit_load(App& app, i64 budget) {
    Tab* tab = app.tab;
    if (!tab) return;
    ++tab->ai_generation;
    tab->ai_last_budget = budget;
    std::string instructions = ai_kind_instructions(app, Ai_Kind::Commit);
    if (!ai_instructions_fit(instructions)) {
        tab->ai_busy = false;
        return;
    }
    Job* job = tab->opened ? job_new(&tab->repo, tab->generation, _ai_commit_load_work, _ai_commit_load_done) : nullptr;
    if (!job) {
        tab->ai_busy = false;
        return;
    }
    // The worker takes its settings from this payload and not from the tab, so a change in the
    // commit box during the read does not reach it. The instructions are copied because the local
    // string ends with this function.
    auto* p = _payload<Ai_Commit_Job>(job);
    p->generation = tab->ai_generation;
    p->budget = budget;
    p->cap = ai_commit_sizes(ai_state().provider).cap;
    p->amend = tab->changes.amend;
    p->instructions = arena_copy(job_mem(job), instructions);
    job->payload = p;
    job_push(Job_Queue_Kind::Read, job);
}

// ---- collecting the staged changes -----------------------------------------------------

void _ai_commit_load_work(Job* job) {
    auto& p = *static_cast<Ai_Commit_Job*>(job->payload);
    const Repo& repo = job->repo;
    std::pmr::memory_resource* mem = job_mem(job);
    std::pmr::memory_resource* temp = job->temp ? job->temp : mem;

    // The fingerprint comes before the statistics and the diff. If something is staged while those
    // are read, the recheck sees a different value and drops the message; taken afterwards, it
    // would match a state the tool never saw.
    p.staged_fingerprint = ai_staged_fingerprint(repo, temp);
    std::string_view base = p.amend ? _amend_base(repo, temp) : std::string_view();

    Arg_List stat_args(temp);
    // External diff drivers and text conversions set up by the user are turned off, so the output
    // keeps git's plain form.
    stat_args.insert(stat_args.end(), {"diff", "--cached", "--no-color", "--no-ext-diff", "--stat", "-M", "--no-textconv"});
    if (!base.empty()) stat_args.push_back(base);
    stat_args.push_back("--");  // a file named like the base cannot make it ambiguous
    Process_Result stat = git_run(repo, Mode::Read, stat_args, temp);
    if (!stat.ok) {
        logf(Log_Level::Warn, "ai", "staged statistics: %s", error_text(stat, temp));
        p.failed = true;
        return;
    }
    Staged_Diff diff = load_staged_diff(repo, base, kAiDiffReadMax, temp);
    if (!diff.ok) {
        logf(Log_Level::Warn, "ai", "staged diff: %s", diff.error);
        p.failed = true;
        return;
    }
    // For an amend the statistics run against the parent, so a commit amended with nothing newly
    // staged still counts as having changes.
    if (trim(stat.stdout).empty()) {
        p.nothing_staged = true;
        return;
    }
    // The limit cuts at a byte and can split a character, hence the UTF-8 repair after it.
    std::string stat_text = ai_utf8_fix(stat.stdout.substr(0, usize(ai_stat_limit(p.cap))));
    Ai_Commit_Built built = ai_commit_request(stat_text, diff.text, p.instructions, p.budget, p.cap);
    // Only what lies in the job's memory may be handed to the completion; the built string is
    // local.
    p.request = arena_copy(mem, built.json);
}

void _ai_commit_load_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = _done_tab();
    const auto& p = *static_cast<const Ai_Commit_Job*>(job->payload);
    // A stale result leaves ai_busy alone, since the flag then belongs to the newer request.
    if (!tab || p.generation != tab->ai_generation) return;
    if (p.failed) {
        tab->ai_busy = false;
        toast_error("Could not read the staged changes");
        return;
    }
    if (p.nothing_staged) {
        tab->ai_busy = false;
        toast(Toast_Kind::Info, "Stage some changes first", kToastSeconds);
        return;
    }
    tab->ai_staged_fp = p.staged_fingerprint;
    if (!_ai_start(*app, Ai_Kind::Commit, p.request, -1, 0)) {
        tab->ai_busy = false;
        toast_error(format("Could not start %s", ai_provider_title(ai_state().provider)));
    }
}

// ---- trimming the diff -----------------------------------------------------------------

std::vector<std::string_view> _ai_diff_chunks(std::string_view diff) {
    std::vector<std::string_view> chunks;
    usize start = 0;
    while (start < diff.size()) {
        usize at = diff.find(kDiffStart, start);
        // In "diff --git a\nX\ndiff --git b\n" the match is at 14, so the first chunk is bytes 0
        // to 14 and the next starts at 15 with its header. That header has no line feed before it
        // within the search, so it is not found again. The chunks are views into the diff.
        usize end = at == std::string_view::npos ? diff.size() : at + 1;  // the "\n" stays behind
        chunks.push_back(diff.substr(start, end - start));
        start = end;
    }
    return chunks;
}

std::string ai_trim_diff(std::string_view diff, i64 budget) {
    std::vector<std::string_view> chunks = _ai_diff_chunks(diff);
    const usize n = chunks.size();
    std::vector<i64> allowance(n, -1);  // -1: not yet assigned
    i64 remaining = std::max<i64>(budget, 0);
    usize open = n;
    // Small files are sent whole; what they leave is shared by the others.
    while (open > 0) {
        // The share is fixed for a whole pass, so the files taken in it cannot use more than
        // remains. With a budget of 100 and files of 10, 30, 90 and 200 bytes, the first share is
        // 25 and takes the 10; the next is 90 / 3 = 30 and takes the 30; then 60 / 2 = 30 fits
        // neither, and the loop ends.
        i64 share = remaining / i64(open);
        bool assigned = false;
        for (usize i = 0; i < n; ++i) {
            if (allowance[i] >= 0 || i64(chunks[i].size()) > share) continue;
            allowance[i] = i64(chunks[i].size());
            remaining -= allowance[i];
            --open;
            assigned = true;
        }
        if (!assigned) break;
    }
    // Files still open split the rest evenly: 30 bytes each in that example.
    for (i64& a : allowance)
        if (a < 0) a = remaining / i64(std::max<usize>(open, 1));

    std::string out;
    out.reserve(usize(std::max<i64>(budget, 0)) + n * kTruncated.size());
    for (usize i = 0; i < n; ++i) {
        std::string_view chunk = chunks[i];
        if (i64(chunk.size()) <= allowance[i]) {
            out += chunk;
            continue;
        }
        // Whole lines only; a first line longer than the allowance (a
        // minified file) leaves the file out.
        usize cut = chunk.substr(0, usize(allowance[i])).rfind('\n');
        if (cut == std::string_view::npos) continue;
        // The line feed is kept, so the marker stands on a line of its own. With an allowance of
        // 30 and the last line feed at 24, 25 bytes are sent.
        out += chunk.substr(0, cut + 1);
        out += kTruncated;
    }
    // Cuts fall after a line feed and split no character; the repair is for files whose own bytes
    // are not UTF-8.
    return ai_utf8_fix(out);
}

Ai_Commit_Built ai_commit_request(std::string_view stat, std::string_view diff, std::string_view instructions,
                                  i64 budget, i64 cap) {
    Ai_Commit_Built built;
    while (true) {
        std::string trimmed = ai_trim_diff(diff, budget);
        built.json = ai_request_json(Ai_Commit_Request{stat, trimmed, instructions});
        built.budget = budget;
        // An empty JSON is treated like one that is too long. Each further try has three quarters
        // of the budget: 8192, 6144, 4608 and so on. Once the budget is under the floor, the last
        // build is returned whatever its size.
        if ((!built.json.empty() && i64(built.json.size()) < cap) || budget < kAiBudgetFloor) return built;
        budget = budget * 3 / 4;
    }
}

// ---- the reply ---------------------------------------------------------------------------

void _ai_commit_reply(App& app, Tab& tab, const Ai_Run&, const Ai_Reply& reply) {
    if (!reply.ok) {
        // One retry only, with half the budget the last load began with, such as 32768 after
        // 65536. A second refusal is shown as an error.
        if (reply.code == "too_large" && !tab.ai_retried) {
            tab.ai_retried = true;
            _ai_commit_load(app, tab.ai_last_budget / 2);  // busy stays set
            return;
        }
        tab.ai_busy = false;
        toast_error(_ai_error_text(reply));
        return;
    }
    std::string message = ai_clean_commit(reply.text);
    // A reply with no usable summary is reported with the same words as a failed run.
    if (message.empty()) {
        tab.ai_busy = false;
        Ai_Reply nothing;
        nothing.code = "failed";
        toast_error(_ai_error_text(nothing));
        return;
    }
    ++tab.ai_generation;
    // Staged content can change while the tool works, so it is hashed again in the background. The
    // message waits in the payload and reaches the commit box only if the recheck agrees.
    Job* job = tab.opened ? job_new(&tab.repo, tab.generation, _ai_recheck_work, _ai_recheck_done) : nullptr;
    if (!job) {
        tab.ai_busy = false;
        return;
    }
    auto* p = _payload<Ai_Recheck_Job>(job);
    p->generation = tab.ai_generation;
    p->message = arena_copy(job_mem(job), message);
    job->payload = p;
    job_push(Job_Queue_Kind::Read, job);
}

// A fenced reply of "Fix crash." in quotes, a blank line and "Handle null." becomes the summary
// Fix crash, an empty line and the body Handle null. The fence must go first, or it would be taken
// for the summary.
std::string ai_clean_commit(std::string_view reply) {
    // The tool's words become a commit that every `git log` prints to a
    // terminal: escapes, bells and carriage returns go before anything else.
    // A line or paragraph separator ends a line as a line feed does, so the
    // summary field gets one line.
    const std::string plain = _ai_separators_as_breaks(ai_strip_controls(reply));
    std::string_view text = trim(_ai_strip_fence(plain));
    usize nl = text.find('\n');
    std::string_view summary = trim(text.substr(0, nl));
    std::string_view body = nl == std::string_view::npos ? std::string_view() : trim(text.substr(nl + 1));
    // Quotes go only when one pair encloses the whole summary. A summary such as 'a' and 'b' holds
    // the same quote inside and stays as it is; the size test keeps a lone quote from counting as
    // a pair.
    if (summary.size() >= 2 && summary.front() == summary.back() &&
        std::string_view("\"'`").find(summary.front()) != std::string_view::npos &&
        summary.substr(1, summary.size() - 2).find(summary.front()) == std::string_view::npos)
        summary = trim(summary.substr(1, summary.size() - 2));
    while (summary.ends_with('.')) summary.remove_suffix(1);
    // A summary of nothing but full stops ends up here. The body is dropped with it, and the
    // caller reports a failure.
    if (summary.empty()) return {};
    std::string out(summary);
    if (!body.empty()) out.append("\n\n").append(body);
    return out;
}

std::string _ai_separators_as_breaks(std::string text) {
    static constexpr std::string_view kSeparators[] = {"\xE2\x80\xA8", "\xE2\x80\xA9"};  // U+2028, U+2029
    std::string out;
    out.reserve(text.size());
    for (usize i = 0; i < text.size();) {
        // Near the end the view is shorter than three bytes and cannot match. Stepping by single
        // bytes is enough, because 0xE2 only ever starts a character in UTF-8.
        const std::string_view at = std::string_view(text).substr(i, 3);
        if (at == kSeparators[0] || at == kSeparators[1]) {
            out += '\n';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string_view _ai_strip_fence(std::string_view text) {
    text = _ai_trim_breaks(text);
    if (!trim(text).starts_with("```")) return text;
    usize nl = text.find('\n');
    // An opening fence with no line after it holds no message.
    if (nl == std::string_view::npos) return {};
    // The whole fence line goes, with any language name on it. The closing fence is optional, so a
    // reply that lacks one keeps its text.
    std::string_view rest = text.substr(nl + 1);
    std::string_view right = _ai_trim_right(rest);
    if (right.ends_with("```")) rest = right.substr(0, right.size() - 3);
    return _ai_trim_breaks(rest);
}

// ---- the recheck -------------------------------------------------------------------------

void _ai_recheck_work(Job* job) {
    auto& p = *static_cast<Ai_Recheck_Job*>(job->payload);
    p.staged_fingerprint = ai_staged_fingerprint(job->repo, job->temp ? job->temp : job_mem(job));
}

void _ai_recheck_done(Job* job) {
    Tab* tab = _done_tab();
    const auto& p = *static_cast<const Ai_Recheck_Job*>(job->payload);
    if (!tab || p.generation != tab->ai_generation) return;
    // Cleared ahead of both checks, so the request is over whether the message is used or dropped.
    tab->ai_busy = false;
    if (p.staged_fingerprint != tab->ai_staged_fp) {
        toast(Toast_Kind::Info, "The staged changes changed. Generate the message again", kToastSeconds);
        return;
    }
    if (ai_message_fingerprint(tab->changes) != tab->ai_message_fp) {
        toast(Toast_Kind::Info, "The message was edited, so the generated one was dropped", kToastSeconds);
        return;
    }
    commit_message_set(tab->changes, p.message);
    // Hashed from the box and not from the payload, so a later fingerprint of the untouched box
    // gives this same value however the box holds the text.
    tab->ai_generated_fp = ai_message_fingerprint(tab->changes);
}

void ai_uses_install() {
    ai_set_reply_use(Ai_Kind::Commit, _ai_commit_reply);
    ai_set_reply_use(Ai_Kind::Merge, _ai_merge_reply);
    dialog_hooks.ai_commit_start = ai_commit_start;
}

}  // namespace brenvik
