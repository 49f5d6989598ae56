// The sidebar of the repository view: filter field, the two navigation rows,
// and the scrolling BRANCHES, REMOTES, TAGS and STASHES sections with their
// ref trees, menus and keyboard navigation. Rebuilt every frame from the
// current tab's snapshot; the tab keeps only the filter, the open sections,
// the collapse maps and the menu targets. UI thread only.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/text_hash.h"
#include "core/types.h"
#include "git/types.h"
#include "ui/ui.h"

namespace brenvik {

struct App;
struct Tab;
struct Nav_Item;

// Kinds of a Ref_Row.
inline constexpr u8 REF_ROW_REF = 0;
inline constexpr u8 REF_ROW_FOLDER = 1;

// Bits of Tab::sidebar_sections.
inline constexpr u8 SECTION_BRANCHES = 1;
inline constexpr u8 SECTION_REMOTES = 2;
inline constexpr u8 SECTION_TAGS = 4;
inline constexpr u8 SECTION_STASHES = 8;

// Limits of the sidebar width kept by its splitter.
inline constexpr f32 kSidebarMinWidth = 180;
inline constexpr f32 kSidebarKeepMain = 600;

// A folder key or remote name mapped to true when collapsed; no entry means
// expanded. Keys are owned by the map; asked with a string_view, so drawing
// a tree makes no key copies.
using Collapse_Map = std::unordered_map<std::string, bool, Text_Hash, std::equal_to<>>;

// One row of a ref tree, built per frame in the frame's temporary memory.
struct Ref_Row {
    u8 kind = REF_ROW_REF;
    i64 depth = 0;           // below the tree's root, from 0
    std::string_view label;  // leaf: last path component; folder: its own name
    std::string_view key;    // folder: key prefix + folder path + "/"; empty for leaves
    i64 ref = -1;            // leaf: index into the snapshot's refs; -1 for folders
    i64 count = 0;           // folder: refs anywhere below it; 0 for leaves
};

// Draws the sidebar of the current tab in the repository body below the
// header and returns the width it took (the sidebar width, limited to the
// body's width). Also handles the splitter on its right edge.
f32 draw_sidebar(App& app, Rect body);
// The width the sidebar is drawn at in the current window: the user's width,
// narrowed while the window leaves the main pane too little room.
f32 sidebar_drawn_width(const App& app);

// The rows of one tree: the refs of `kind` whose short name begins with
// `prefix` (a remote's symbolic HEAD skipped) and passes the filter, as
// folders (natural order) before leaves (snapshot order) on every level.
// Collapsed folders (true in `collapsed`, which may be null) hide their
// children unless the filter is not empty.
std::pmr::vector<Ref_Row> ref_tree_rows(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                                        std::string_view key_prefix, std::string_view filter,
                                        const Collapse_Map* collapsed, std::pmr::memory_resource* mem);

// Draws the rows of a tree at (x, y), 26 pixels each, advancing y.
void draw_ref_tree(App& app, f32 x, f32& y, f32 width, std::span<const Ref_Row> rows, i64 depth_offset);
// One ref row with its clicks and its context menu.
void draw_ref_row(App& app, Rect r, const Ref_Entry& ref, i64 depth, std::string_view label);

// Flip a remote's (or a folder's) collapsed entry; a missing entry becomes
// true (collapsed).
void remote_toggle(Tab& tab, std::string_view name);
void ref_tree_toggle(Collapse_Map& map, std::string_view key);

// After a remote of the current tab was renamed (new name) or removed (empty
// new name): a collapsed remote stays collapsed under its new name; a
// removed one leaves no entry behind.
void _rekey_collapsed(std::string_view old_name, std::string_view new_name);
void _rekey_collapsed(Tab& tab, std::string_view old_name, std::string_view new_name);

// Whether a registered row is expanded (remotes and folders; refs never),
// and flipping it.
bool sidebar_item_open(const Nav_Item& item);
void sidebar_item_toggle(const Nav_Item& item);

// What a stash row shows: a subject "On <branch>: <message>" shows only the
// message; any other subject shows whole.
std::string_view stash_label(std::string_view subject);

}  // namespace brenvik
