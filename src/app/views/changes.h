// The local-changes state kept in every tab: the selected file, the picks
// (multi-selection), the commit box, and what a new status snapshot changes
// in them. The view that draws it comes later; until then the diff and
// commit-detail requests are only recorded in the tab.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/types.h"
#include "editor/core/buffer/rope_text.h"
#include "git/types.h"
#include "ui/text_input.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

// Selected paths, menu targets and pick anchors keep at most this many bytes.
inline constexpr usize kViewPathMax = 1024;

enum class Diff_Source : u8 { Commit = 0, Unstaged = 1, Staged = 2, Untracked = 3 };
std::string_view to_text(Diff_Source source);
enum class Diff_Target : u8 { Commit = 0, Changes = 1 };
std::string_view to_text(Diff_Target target);

// Minimal version until the diff view exists: the last request made for a
// target, and how many were made.
struct Diff_Request_Note {
    Diff_Source source = Diff_Source::Unstaged;
    Object_Id commit;
    std::string path;
    i64 generation = 0;  // raised by every request for the target
};

struct Changes_View {
    std::string selected_path;  // at most kViewPathMax bytes; empty: none
    bool selected_staged = false;
    Status_Kind selected_kind = Status_Kind::Ordinary;
    Diff_Request_Note diff;  // the Changes target's latest request

    Text_Buffer summary;     // commit box: the summary line
    Rope_Text description;   // and the description; no root until first set
    bool amend = false;
    bool merge_msg_loaded = false;  // MERGE_MSG was offered in this operation

    std::unordered_set<std::string> picks;  // paths, on the selected side
    std::string pick_anchor;

    // Minimal version until the commit details exist: the commit they show
    // (`detail_requests` counts the loads asked for) and the Commit target's
    // latest diff request.
    Object_Id detail_id;
    bool detail_shown = false;
    i64 detail_requests = 0;
    Diff_Request_Note commit_diff;
};

// The three lists of a snapshot, in snapshot order. An entry changed in both
// the index and the work tree is in both lists; ignored entries in none.
// The lists live in `temp` (the frame's temporary memory) and point into the
// snapshot.
struct Changes_Lists {
    std::pmr::vector<Status_Entry> conflicts;
    std::pmr::vector<Status_Entry> unstaged;
    std::pmr::vector<Status_Entry> staged;
};
Changes_Lists changes_lists(const Status_Snapshot* snapshot, std::pmr::memory_resource* temp);

// After a new ok snapshot was installed in the current tab: prunes the picks,
// offers MERGE_MSG to an empty commit box once per operation, and keeps the
// selected file (asking for its diff again).
void changes_on_snapshot(App& app);

void _pick_remove(Changes_View& view, std::string_view path);

bool commit_message_empty(const Changes_View& view);
// The first paragraph's lines, trimmed and joined by one blank, become the
// summary (cut to 512 bytes); the rest without its leading blank lines
// becomes the description.
void commit_message_set(Changes_View& view, std::string_view message);

// Asks for the diff of one file into a target of the current tab.
void diff_request(App& app, Diff_Source source, const Object_Id& commit, std::string_view path,
                  Diff_Target target);
// Shows a commit's details in the current tab, unless they show it already.
void show_commit(App& app, const Object_Id& id);

}  // namespace brenvik
