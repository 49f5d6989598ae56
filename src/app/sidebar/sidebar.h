// The sidebar of the repository view: filter field, the two navigation rows,
// and the scrolling BRANCHES, REMOTES, TAGS and STASHES sections with their
// ref trees, menus and keyboard navigation. Laid out from the current tab's
// snapshot when it, the filter, the open sections or the collapsed items
// change, and drawn a screenful at a time; the tab keeps the filter, the
// open sections, the collapse maps, the menu targets and that layout. UI
// thread only.
#pragma once

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/focus/focus.h"
#include "app/repo/ref_tree.h"
#include "core/text_hash.h"
#include "core/types.h"
#include "git/types.h"
#include "ui/ui.h"

namespace brenvik {

struct App;
struct Tab;
struct Status_Snapshot;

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

// One row of a ref tree as a filter and the collapsed folders leave it
// (its kind one of REF_ROW_REF and REF_ROW_FOLDER).
struct Ref_Row {
    u8 kind = REF_ROW_REF;
    i64 depth = 0;           // below the tree's root, from 0
    std::string_view label;  // leaf: last path component; folder: its own name
    std::string_view key;    // folder: key prefix + folder path + "/"; empty for leaves
    i64 ref = -1;            // leaf: index into the snapshot's refs; -1 for folders
    i64 count = 0;           // folder: refs anywhere below it; 0 for leaves
};

// The heights in the sidebar's scrolling list: a row, a section header with
// the two pixels below it, and the gap after a section.
inline constexpr f32 kSideRow = 26;
inline constexpr f32 kSideHeader = 28;
inline constexpr f32 kSideGap = 4;

// What one line of the sidebar's scrolling list is.
enum class Side_Line_Kind : u8 { Header, Folder, Ref, Remote, No_Branches, Add_Remote, Stash };

// With many refs there is one per ref, in two lists while a new one is laid
// out beside the one drawn: hence 32-bit numbers (refs and depths are far
// fewer than 2^31), and texts found through the list's trees
// (side_line_label, side_line_key) rather than kept in every line.
struct Side_Line {
    Side_Line_Kind kind = Side_Line_Kind::Ref;
    u8 section = 0;  // header: its section bit
    i32 depth = 0;   // folder and ref rows, with their tree's depth offset
    f32 y = 0;       // top in the list's content
    // Ref: in the refs; remote and no-branches: its remote; stash: its
    // stash; folder: its tree (-1 the branches', else its remote's).
    i32 index = -1;
    i32 count = 0;  // header and folder
    // Folder: its node in its tree; ref: the bytes at the end of its short
    // name that label it.
    u32 node = 0;
};

// A tab's sidebar list, made when what it shows changes and drawn a
// screenful at a time: the trees are the snapshot's, built by the refresh
// job when the names of the refs or remotes changed, and the lines are laid
// out again when the trees, the number of stashes, the filter, the open
// sections or the collapsed items change: a snapshot that only moved refs
// or changed files keeps them. Texts are the trees'.
struct Sidebar_Layout {
    // The snapshot's trees; for a snapshot made without them (by hand),
    // built here and kept while the names stay.
    std::shared_ptr<const Ref_Trees> trees;
    u64 trees_serial = 0;  // the snapshot without trees that the trees built here fit
    usize stashes = 0;     // the snapshot's stashes when the lines were laid out
    std::string filter;
    u8 sections = 0;
    u64 folds = 0;  // fingerprint of the collapse maps
    std::vector<Side_Line> lines;  // by their tops
    std::vector<u32> nav;          // the lines keyboard navigation moves through (see sidebar_nav_item)
    f32 height = 0;                // to the end of the last line
    i64 branches = 0, tags = 0;    // the section headers' counts
    // Times laid out on the UI thread, and trees built here; lists taken as
    // a refresh or a lay-out job made them off it (for tests).
    i64 layouts = 0;
    i64 builds = 0;
    i64 taken = 0;
    // A lay-out job is out (at most one): with many refs, a list for other
    // filters, folds or sections of the same trees is made off the UI
    // thread while this one is still drawn.
    bool pending = false;
};

// Past this many rows of trees, a list whose trees stay is made again off
// the UI thread; below it, at once.
inline constexpr usize kSidebarAwayRows = 4096;

// The refresh's hooks (installed with the model's completions): what the
// tab's sidebar shows, asked as a refresh is requested (UI thread), and its
// list made from the new snapshot's trees on the refresh's worker when they
// or its stashes are not the ones the sidebar shows, so that the frame
// showing new names takes it whole.
std::shared_ptr<void> sidebar_refresh_ask(App& app);
std::shared_ptr<void> sidebar_refresh_lay_out(const std::shared_ptr<void>& asked, const Status_Snapshot& snap);

// The current tab's list for `snap`, made again first when what it shows
// has changed.
const Sidebar_Layout& sidebar_layout(Tab& tab, const Status_Snapshot& snap);
// Whether sidebar_layout would make the list again.
bool sidebar_layout_stale(const Tab& tab, const Status_Snapshot& snap);

// What a line shows: a header's text, a folder's own name, a ref row's
// label; and a folder's key (empty for other lines). Valid while the list
// keeps its trees.
std::string_view side_line_label(const Sidebar_Layout& l, const Side_Line& line);
std::string_view side_line_key(const Sidebar_Layout& l, const Side_Line& line);
// The i-th row of the list that keyboard navigation moves through (i below
// nav.size()), its top in the list's content.
Nav_Item sidebar_nav_item(const Sidebar_Layout& l, usize i);

// Draws the sidebar of the current tab in the repository body below the
// header and returns the width it took (the sidebar width, limited to the
// body's width). Also handles the splitter on its right edge.
f32 draw_sidebar(App& app, Rect body);
// The width the sidebar is drawn at in the current window: the user's width,
// narrowed while the window leaves the main pane too little room.
f32 sidebar_drawn_width(const App& app);

// Appends the rows of a built tree that the filter and the collapsed folders
// leave, with folder counts of the refs below that pass the filter (a folder
// with none is left out); `refs` are the refs the tree was built from, or
// others with their names in their order, and give the leaves' labels.
void ref_tree_flatten(const Ref_Tree& tree, std::span<const Ref_Entry> refs, std::string_view filter,
                      const Collapse_Map* collapsed, std::pmr::vector<Ref_Row>& out);

// The rows of one tree built from scratch: the refs of `kind` whose short name begins with
// `prefix` (a remote's symbolic HEAD skipped) and passes the filter, as
// folders (natural order) before leaves (snapshot order) on every level.
// Collapsed folders (true in `collapsed`, which may be null) hide their
// children unless the filter is not empty.
std::pmr::vector<Ref_Row> ref_tree_rows(std::span<const Ref_Entry> refs, Ref_Kind kind, std::string_view prefix,
                                        std::string_view key_prefix, std::string_view filter,
                                        const Collapse_Map* collapsed, std::pmr::memory_resource* mem);

// One ref row with its clicks and its context menu.
// `near`: the short names of the refs in the rows right above and below,
// which a label or a menu entry cut to fit keeps apart from.
void draw_ref_row(App& app, Rect r, const Ref_Entry& ref, i64 depth, std::string_view label,
                  std::span<const std::string_view> near = {});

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
