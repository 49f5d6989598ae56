// The home screen, shown while no repository tab is current: the "Recent"
// group and the user's projects in a sidebar, the chosen group's
// repositories as cards (name, path, checked-out branch), the buttons that
// open, clone and create repositories, the running clone's progress and two
// context menus. Also `add_repository`, the one way a folder the user chose
// becomes an open repository. UI thread, except the add-repository work.
#pragma once

#include <string>
#include <string_view>

#include "app/home/clone.h"
#include "core/types.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

struct App;
struct Job;

inline constexpr usize kRepoBranchMax = 80;
// A card's summary is read again when it is older than this (seconds).
inline constexpr f64 kRepoInfoMaxAge = 5;

// The `home` field of the App.
struct Home_State {
    // The whole path of the card whose menu is open: the menu's entries act
    // on that repository, so it is never cut.
    std::string menu_path;
    i64 menu_project = -1;  // the project row whose menu is open
    Clone_State clone;

    std::string_view menu_path_text() const { return menu_path; }
};

// The summary of one repository path, cached for the life of the process.
// Read by a thread of its own, never the window's: a repository whose HEAD
// does not answer (a FIFO, a network mount gone quiet) holds back only its
// own card, and only one read of it is ever out.
struct Repo_Info {
    bool known = false;    // a read has come back
    bool reading = false;  // a read is out
    bool exists = false;  // its HEAD could be read
    bool bare = false;    // a git folder of no work tree (a bare repository)
    bool folder = false;  // the path is a folder, a repository or not
    // The checked-out branch, or the first 7 characters of a HEAD that names
    // no branch (a detached HEAD's commit id).
    char branch[kRepoBranchMax] = {};
    i64 branch_len = 0;
    f64 read_time = 0;  // interface-clock seconds when the last read was asked for

    std::string_view branch_text() const { return {branch, usize(branch_len)}; }
};

// The add-repository job's payload, in the job's arena.
struct Add_Repo_Payload {
    std::string_view path;  // trimmed, "~" expanded
    i64 project = -1;       // a row outside the projects means none
    bool init = false;      // create the repository first
    std::string_view root;   // result: the work-tree root
    std::string_view error;  // result: empty on success
};

// Draws the screen in the area below the tab bar and handles its input.
void draw_home(App& app, Rect area);
// The App's `project` clamped to the projects (-1: Recent), stored in the
// workspace when it differs.
void home_clamp_project(App& app);

// The cached summary of `path`; when it is missing or older than
// kRepoInfoMaxAge at `now` (interface-clock seconds) and no read of it is
// out, a read starts, whose result comes back through a posted callback.
const Repo_Info& _repo_info(std::string_view path, f64 now);
// Reads the summary from the repository's files (".git", a ".git" file of a
// linked working copy, "HEAD"); blocks as long as they do, so never on the
// window's thread.
Repo_Info _repo_info_read(std::string_view path);

// Opens every repository of a project in a tab, the first one ending current.
void _open_all(App& app, i64 project);
// The one way a chosen folder becomes an open repository: trimmed, "~"
// expanded, optionally created with git init (a write job), found with git
// (a read job), then added to `project` and opened in a tab.
void add_repository(std::string_view path, i64 project, bool init);
// "~" alone or a leading "~/" becomes the home folder; anything else is
// returned unchanged.
std::string _expand_home(std::string_view path);
void _add_repo_work(Job* job);
void _add_repo_done(Job* job);

// A card's name: the path's last component, trailing separators ignored.
std::string_view home_repo_name(std::string_view path);

}  // namespace brenvik
