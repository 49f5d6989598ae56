// Writing the commit message with an AI tool: the staged diff and its
// statistics collected on a worker and trimmed to a budget, the request
// started (and retried once with half the budget when too large), the answer
// cleaned into a summary and a body, and a recheck that puts the message in
// the commit box only when neither the staged changes nor the box changed.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/types.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;
struct Job;
struct Ai_Run;
struct Ai_Reply;
struct Changes_View;

// Sizes by provider: the first diff budget, the cap the request JSON must
// stay under, and the limit of the statistics text.
struct Ai_Commit_Sizes {
    i64 budget = 0;
    i64 cap = 0;
    i64 stat_limit = 0;
};
Ai_Commit_Sizes ai_commit_sizes(Ai_Provider provider);
// The statistics limit that goes with a request cap.
i64 ai_stat_limit(i64 cap);
// git's diff output is read up to this many bytes.
inline constexpr i64 kAiDiffReadMax = 262144;
// Below this budget the request is sent as it is, even over the cap.
inline constexpr i64 kAiBudgetFloor = 256;

// The payload of the staged-diff job, in the job's memory.
struct Ai_Commit_Job {
    i64 generation = 0;
    i64 budget = 0;
    i64 cap = 0;
    bool amend = false;
    bool failed = false;
    bool nothing_staged = false;
    u64 staged_fingerprint = 0;
    std::string_view instructions;
    std::string_view request;  // the finished JSON
};

// The payload of the recheck job, in the job's memory.
struct Ai_Recheck_Job {
    i64 generation = 0;
    std::string_view message;  // the cleaned generated message
    u64 staged_fingerprint = 0;  // filled by the work
};

// FNV-1a of the commit box's message (`commit_message`).
u64 ai_message_fingerprint(const Changes_View& view);
// FNV-1a of "git diff --cached --raw --no-abbrev", whatever its outcome.
// Worker thread.
u64 ai_staged_fingerprint(const Repo& repo, std::pmr::memory_resource* mem);

// Starts generating the current tab's commit message: any request is
// cancelled, busy set, the message's fingerprint kept, the diff job queued
// with the provider's first budget. The Replace_Message confirmation and the
// commit box call it.
void ai_commit_start(App& app);
// Queues the staged-diff job with `budget` (also the retry).
void _ai_commit_load(App& app, i64 budget);
void _ai_commit_load_work(Job* job);
void _ai_commit_load_done(Job* job);

// The diff cut into per-file chunks (a chunk ends with the "\n" before
// "diff --git ").
std::vector<std::string_view> _ai_diff_chunks(std::string_view diff);
// Every file its fair share of `budget`; longer files cut at a line break
// with "[diff truncated]\n", or left out without one. Invalid UTF-8 is "?".
std::string ai_trim_diff(std::string_view diff, i64 budget);
struct Ai_Commit_Built {
    std::string json;
    i64 budget = 0;  // the budget of the last pass
};
// The request JSON, the budget shrunk by a quarter per pass until the JSON
// is shorter than `cap` or the budget falls below the floor.
Ai_Commit_Built ai_commit_request(std::string_view stat, std::string_view diff, std::string_view instructions,
                                  i64 budget, i64 cap);

// The commit use of a finished run (installed with `ai_set_reply_use`).
void _ai_commit_reply(App& app, Tab& tab, const Ai_Run& run, const Ai_Reply& reply);
// The reply as a commit message: plain (`ai_strip_controls`), unfenced,
// the summary unquoted and without trailing full stops, "\n\n" and the body.
// Empty when there is no summary.
std::string ai_clean_commit(std::string_view reply);
// The text with every line separator (U+2028) and paragraph separator
// (U+2029) made a line feed.
std::string _ai_separators_as_breaks(std::string text);
// The text inside a Markdown code fence around a reply (a view into `text`).
std::string_view _ai_strip_fence(std::string_view text);
// Carriage returns and line feeds removed from both ends.
std::string_view _ai_trim_breaks(std::string_view text);
// White space removed from the end.
std::string_view _ai_trim_right(std::string_view text);

void _ai_recheck_work(Job* job);
void _ai_recheck_done(Job* job);

// Start-up: the commit and merge uses of replies and the Replace_Message
// confirmation's entry point.
void ai_uses_install();

}  // namespace brenvik
