// The details of one commit below the history list: author, date, id,
// parents, committer, refs, message, the files the commit changed and the
// diff of the selected file. One `Commit_View` per tab, built by a read job
// (two git runs) and replaced whole by the next result that is still wanted;
// the selected file's diff document lives in the tab's Commit diff slot.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/arena.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"
#include "git/parse_misc.h"
#include "git/types.h"

namespace brenvik {

struct App;

inline constexpr f32 kDetailsAvatarRadius = 18;

struct Commit_View {
    // The arena of the job that built the view; every text and list below
    // lives in it, so it is declared first and destroyed last.
    Arena_Ptr arena;
    Object_Id requested_id;   // the commit show_commit asked for
    std::string_view error;   // empty on success; otherwise all the panel shows
    Commit_Detail detail;
    std::pmr::vector<Commit_File> files;  // git's order
    i64 selected_file = -1;
    // The message body as drawn (each line marked as names are) and broken
    // into display rows for `body_width` (views of `body_shown`), and how
    // far it is scrolled, in pixels.
    std::string body_shown;
    std::vector<std::string_view> body_rows;
    f32 body_width = -1;
    f32 body_scroll = 0;
};

// Asks for a commit's details for the current tab, unless its view already
// holds them; the view shown stays until the new one arrives.
void show_commit(App& app, const Object_Id& id);
// Asks for the diff of the view's selected file (nothing without one).
void commit_file_diff(App& app, Commit_View& view);
// The panel below the history list; UI thread, every frame.
void draw_commit_details(App& app, Rect r);
// A chip ending at `right` with the text in the small font; returns its width.
f32 _ref_pill(App& app, f32 right, f32 y, std::string_view text);

}  // namespace brenvik
