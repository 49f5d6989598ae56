// The commit box at the bottom of the local-changes view and the operation
// banner at its top: the commit message kept as a summary line and a
// description, committing and amending, the MERGE_MSG offer, and the labels
// of a merge, rebase, cherry-pick, revert or bisect in progress.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "core/types.h"
#include "ui/ui.h"

namespace brenvik {

struct App;
struct Changes_View;
struct Job;
struct Op;
struct Status_Snapshot;
struct Tab;
enum class Op_Kind : u8;

// The commit box takes at most this much of the left pane's bottom.
inline constexpr f32 kCommitBoxHeight = 236;
// In a short window it gives up description height down to this, which
// still holds the title, the summary, one line of description and the
// Amend and Commit row.
inline constexpr f32 kCommitBoxMin = 156;
// The summary's length turns to the warning colour above this many characters.
inline constexpr i64 kSummarySoftLimit = 72;

// ---- the message ------------------------------------------------------------------

// Trailing white space of the whole text, then leading blank lines, removed.
std::string_view _skip_blank_lines(std::string_view text);
// The trimmed summary, and "\n\n" and the description (without its leading
// blank lines and trailing white space) when there is one; in `mem`.
std::string_view commit_message(const Changes_View& view, std::pmr::memory_resource* mem);
// The bytes of a message the box was given in the encoding git keeps the
// repository's messages in, while the box still holds it as given: they go
// to git as they are. Empty otherwise: commit_message goes, written in that
// encoding by the commit's work.
std::string_view commit_message_given_bytes(const Changes_View& view, std::pmr::memory_resource* mem);
// True when the trimmed summary is empty and the description holds no byte
// (a description of blanks is a message).
bool commit_message_empty(const Changes_View& view);
// The first paragraph's lines, trimmed and joined by one blank, become the
// summary (cut to 512 bytes); the rest without its leading blank lines
// becomes the description, whose version rises so its editor sees the change.
void commit_message_set(Changes_View& view, std::string_view message);
// Characters (code points; a stray byte counts as one) of the trimmed summary.
i64 summary_length(std::string_view summary);

// ---- committing ---------------------------------------------------------------------

// Whether the commit button may commit: something staged or Amend on, a
// summary, no unmerged path (git would refuse) and no write pending.
bool commit_ready(App& app);
// The commit command of the button, the commit chord and the Commit action:
// commits (or amends) the current tab's message, or says what is missing.
void changes_commit(App& app);
// The commit's continuation: empties the box, but only while it still holds
// the message that was committed, so text typed meanwhile is kept.
void _commit_clear(App* app, Op* op);
// The banner's Continue: continues the operation with `kind`, committing the
// stopped step with the box's message when the box holds one.
void changes_continue(App& app, Op_Kind kind);

// Amend switched on with an empty message: HEAD's message is loaded by a read
// job and put in the box if the box is still empty and Amend still on.
void _load_head_message(App& app);
void _load_head_message_work(Job* job);
void _load_head_message_done(Job* job);

// After an ok snapshot: offers MERGE_MSG (without git's comment lines) to an
// empty commit box once for each step of an operation, in place of what it
// offered for the step before when the box still holds that. A clean state
// ends the operation and takes out of the box each field that still holds
// what it was filled with; text the user wrote or changed is never
// replaced or removed.
void _prefill_merge_message(Tab& tab, std::pmr::memory_resource* temp);

// ---- the operation banner --------------------------------------------------------------

// A rebase's step: "Commit %d/%d" or "commit %d of %d", "Step …"/"step …"
// when its lists hold commands other than picks; empty otherwise.
std::string op_step_text(const Status_Snapshot& snapshot, bool short_form);
// MERGE_MSG's first line while merging; "Applying"/"Reverting", the short id
// and the subject of the commit being applied; empty otherwise.
std::string op_in_progress_text(const Status_Snapshot& snapshot);
// The banner's title: the operation's word with its step or the commits left.
std::string op_banner_title(const Status_Snapshot& snapshot);
// The banner's progress line for `unresolved` conflicted files of `total`
// seen during the operation.
std::string op_progress_text(i64 unresolved, i64 total);
// git am stopped on a patch it could not apply: no conflict of this stop
// (`conflicts`, those seen), and nothing staged to commit it with. The
// banner then says so and offers Skip first; Continue waits for changes.
bool am_patch_unapplied(const Status_Snapshot& s, i64 conflicts);

// Draws the banner at the top of `pane` when an operation is in progress and
// returns the height it took (0 when none).
f32 draw_op_banner(App& app, Tab& tab, Rect pane, i64 conflict_count);
// Draws, below the operation banner, the notice of local changes git set
// aside and will not put back, with the button that applies them; returns
// the height it took (0 when there are none, or the user has not been told
// of them yet).
f32 draw_autostash_banner(App& app, Tab& tab, Rect pane);
// Draws the commit box in `r`.
void draw_commit_box(App& app, Tab& tab, Rect r);

}  // namespace brenvik
