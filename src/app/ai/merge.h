// AI suggestions for one conflict of the resolver: the request built from
// the conflict's three versions (within the provider's size cap), its start
// and stop from the resolver's Suggest chip, and the clean-up of the tool's
// answer into the text the resolver previews in the region's slot.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/types.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Tab;
struct Ai_Run;
struct Ai_Reply;
struct Merge_Doc;
struct Merge_View;
struct Ai_Suggestion;  // app/resolve/merge_view.h

// The merge request must be shorter than this many bytes of JSON.
inline constexpr usize kAiMergeCapCli = 262144;
inline constexpr usize kAiMergeCapDevice = 12288;
usize ai_merge_cap(Ai_Provider provider);

// How many lines around a conflict the clean-up compares a reply with.
inline constexpr i64 kAiMergeContextLines = 6;

// What the two sides of a conflict are, by the operation in progress.
std::string_view ai_ours_label(Repo_State state);
std::string_view ai_theirs_label(Repo_State state);

struct Ai_Merge_Built {
    std::string json;
    bool fits = false;  // written and shorter than the cap
};
// The `Ai_Merge_Request` JSON of one conflict region of `doc`.
Ai_Merge_Built ai_merge_request(const Merge_Doc* doc, i64 region, std::string_view path, std::string_view language,
                                Repo_State state, std::string_view instructions, usize cap);

// Whether the resolver may offer the Suggest chip for `region`: the chosen
// provider is available, the document allows AI and the region has a slot.
bool ai_merge_offered(const Merge_View& view, i64 region);

// The Suggest chip of `region` in the current tab's resolver: a Pending slot
// makes it Stop (`ai_cancel`); otherwise the request is built and, when it
// fits, started with the slot Pending. Refusals and failures are told to the
// user. UI thread.
void ai_merge_suggest(App& app, i64 region);

// Empties a slot: its text is freed and it becomes Idle (Accept, Reject,
// asking again).
void _ai_suggestion_clear(Ai_Suggestion& slot);

// The merge use of a finished run (installed with `ai_set_reply_use`).
void _ai_merge_reply(App& app, Tab& tab, const Ai_Run& run, const Ai_Reply& reply);

// The conflict around which a reply is cleaned: the region's lines of each
// side and up to six ours lines just before and after it.
struct Ai_Merge_Sides {
    std::span<const std::string_view> ours;
    std::span<const std::string_view> theirs;
    std::span<const std::string_view> before;
    std::span<const std::string_view> after;
};
// The suggestion from a reply's text, plain but for the control characters
// the conflict's own lines hold; empty when the reply is not a usable
// resolution (blank, or conflict markers the sides do not have).
std::string ai_clean_merge(std::string_view reply, const Ai_Merge_Sides& sides, Ai_Provider provider);

// ---- line helpers of the clean-up ---------------------------------------------

// Joined with "\n", no final line break.
std::string _ai_lines(std::span<const std::string_view> lines);
// Split at "\n", a trailing "\r" of each piece dropped; a last piece counts
// only when not empty.
std::vector<std::string_view> _ai_split(std::string_view text);
// Same number of lines, each pair equal once trimmed.
bool _ai_lines_equal(std::span<const std::string_view> a, std::span<const std::string_view> b);
// A line begins with "<<<<<<<", ">>>>>>>" or "|||||||", or is "=======".
bool _ai_has_markers(std::string_view text);
// The first (last) line, trimmed, equals `text` trimmed; false when empty.
bool _ai_edge_line_is(std::span<const std::string_view> lines, std::string_view text, bool last);
i64 _ai_count_line(std::span<const std::string_view> lines, std::string_view text);
// Some line after the first trims to `b` while the one before trims to `a`.
bool _ai_has_line_pair(std::span<const std::string_view> lines, std::string_view a, std::string_view b);

// The built-in provider's extra clean-up of the reply's lines.
std::vector<std::string_view> _ai_drop_context(std::span<const std::string_view> reply, const Ai_Merge_Sides& sides);
std::vector<std::string_view> _ai_drop_repeats(std::span<const std::string_view> reply, const Ai_Merge_Sides& sides);
std::string _ai_restore_indent(std::string_view joined, std::string_view ours, std::string_view theirs);

}  // namespace brenvik
