// What the files of the tabs (tabs.cpp, tab_prefetch.cpp, tab_bar.cpp)
// share and no one else uses: git's answer for a path, how a tab takes it,
// and the few helpers of a tab's name and title. UI thread unless said.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/repo/watch.h"
#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct History;
struct Tab;

// The file identities of a repository's git folder and work tree (zero
// when they cannot be read): another path to the same repository, through a
// link or a second mount of its disk, leads to the same two folders. One git
// folder with two work trees (a ".git" file or link pointing at another's)
// is two repositories.
struct Repo_Id {
    u64 dev = 0, ino = 0;
    u64 tree_dev = 0, tree_ino = 0;
};

// Git's answer for a path, however it was had, with what was started for
// it already.
struct Found {
    Repo repo;
    bool ok = false;
    std::string error;
    Repo_Id id;
    std::optional<Watch_Look> look;
    History* history = nullptr;
};

enum class Take : u8 { None, Pending, Taken };

// The path without its trailing separators (as it is when nothing would be
// left).
std::string_view _trim_seps(std::string_view path);
// The path a tab is opened with: absolute, trailing separators trimmed.
std::string _tab_path(std::string_view path);
std::string_view _last_component(std::string_view path);
void _set_title_for(const Tab* tab);

// Finding a path's repository (tab_prefetch.cpp).
i64 _tab_with_repo(const App& app, const Repo& repo, Repo_Id id, const Tab* except);
Take _take_locked(const App& app, std::string_view path, Found& f);
// Has git find `path` for the current tab, which waits for the answer as
// opening, on a job of that tab: git may not answer for long (a slow disk, a
// network mount) and the window never waits for it. Closing the tab ends
// it; the answer comes as start-up's do (tabs_prefetch_settle). False when
// the job could not be had.
bool _find_later(App& app, std::string_view path);
void _prefetch_abandon(const App& app, const Tab& closing);

// A tab taking git's answer (tabs.cpp).
void _drop_duplicate(App& app, usize index, i64 same, bool activate);
i64 _open_found(App& app, Found f);

}  // namespace brenvik
