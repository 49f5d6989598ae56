// Repository tabs: opening a path in a tab (or finding the tab that shows it),
// (re)opening the repository of the current tab, activating, cycling,
// closing and reordering tabs, and the tab bar at the top of every frame.
// UI thread only. Every change of the tab list, its order or the active tab
// ends by recording the session in the workspace.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"

namespace brenvik {

struct Tab;

// Opens `path` (made absolute from the current folder, trailing "/" and "\"
// trimmed unless nothing would be left) in a new tab, or, when a tab already
// shows it (by the path it was opened with or its key, also when the path is
// a folder inside it or a link to it), only activates that tab when asked.
// Git is never waited for: until it says what the path is (at once when
// start-up had it asked), the tab says it is opening; the answer comes
// through tabs_prefetch_settle. A folder that turns out to lie in a
// repository another tab shows then closes the new tab and activates that
// one when the new one was active.
void tab_open(App& app, std::string_view path, bool activate);
// Has git find the repositories at these paths side by side (at most eight
// at a time) on the returned thread, so that opening their tabs one after
// the other does not wait for git once per tab: each repository's history
// load and first look over its watch files start there too, once per
// repository however many paths lead to it. The paths are registered before
// it returns: from then on tab_open and open_repo of such a path (made
// absolute and trimmed as tab_open does) take its result, or leave the tab opening until it is in;
// each result posts tabs_prefetch_settle.
std::thread tabs_prefetch_start(std::span<const std::string> paths);
// The same, waiting for the results; an empty list ends start-up's use of
// them: from then on a result no tab waits for is dropped, with its load.
void tabs_prefetch(std::span<const std::string> paths);
// The tabs still opening take the results that are in: a repository another
// tab shows already closes the second tab, which started nothing.
void tabs_prefetch_settle(App& app);
// Opens or re-opens a repository in the current tab: new arena and
// generation; on success the watcher starts and a refresh is asked for.
// Until git has said what the path is, the tab is opening, as tab_open's.
void open_repo(App& app, std::string_view path);
// The current tab's repository went while it was open (moved or deleted):
// its work stops as for a new open, what is still out is dropped, and the
// tab shows that the repository is gone, with Retry and Close tab, as a tab
// whose folder is not a repository does. `tree_gone`: its work tree went
// (else its git folder), as the refresh that found it gone saw.
void tab_repo_gone(App& app, bool tree_gone);
// Opens the current tab's folder again when it is not open (Retry, or a
// repository that went is back).
void tab_retry(App& app);
// Makes the tab at `index` active and current; an index outside the list
// shows the home screen.
void tab_activate(App& app, i64 index);
// The next tab from `index` in the direction of `step` (+1 or -1) that
// belongs to the selected project; -1 when none.
i64 _next_tab(const App& app, i64 index, i64 step);
// Stops the tab's work and children, retires its snapshot, frees it and
// activates a neighbour of the selected project (or none).
void tab_close(App& app, i64 index);
// Moves one tab to another place in the order; the active tab stays active.
void tab_move(App& app, i64 from, i64 to);
// Draws the bar across the top (at most 36 pixels) and returns its height.
f32 draw_tab_bar(App& app, f32 width, f32 height);

// No tab: settings closed, no active or current tab, the window titled
// "brenvik", the session recorded. The home screen shows.
void show_home(App& app);
// The tab's key: the folder that names its repository (`repo_dir`: the work
// tree's root, unless its git folder keeps the work tree elsewhere) when
// opened, else the absolute path it was opened with. It is what the session,
// the recent list and projects keep.
std::string_view tab_key(const Tab& tab);
// No project is selected, or the selected project lists the tab's key.
bool tab_in_project(const App& app, const Tab& tab);
// The tab whose context menu is open (-1: none).
i64 tab_menu_target();

}  // namespace brenvik
