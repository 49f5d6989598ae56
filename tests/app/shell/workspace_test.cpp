// The workspace file against real files in temporary folders: the written
// form (key order, unknown keys kept), reading bad files key by key, a file
// that is not JSON moved aside, saves that fail and are tried again, atomic
// replacement, and the setters whose rules are easy to get wrong. Then the
// writer thread: whole frames hand their save to it and wait for no disk.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/json.h"
#include "app/workspace.h"
#include "editor/core/elog/log.h"
#include "harness.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::file_exists;
using testkit::read_file;
using testkit::Temp_Dir;
using testkit::write_file;

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Fixture {
    Temp_Dir tmp{"brenvik-ws"};
    Workspace ws;
    Fixture() {
        ws.dir = tmp.join("config");
        ws.path = ws.dir + "/workspace.json";
    }
    void put(const std::string& text) {
        ::mkdir(ws.dir.c_str(), 0700);
        write_file(ws.path, text);
    }
    std::vector<std::string> texts(Str_List list) { return {list.begin(), list.end()}; }
};

using Strs = std::vector<std::string>;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (usize at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(Workspace, WritesEveryKeyInOrderAndReadsItBack) {
    Fixture f;
    f.put("{}");
    ws_load(f.ws);
    Workspace& ws = f.ws;
    i64 p = ws_add_project(ws, "Work");
    const_cast<Project_Data&>(ws.data.projects[usize(p)]).repos = _strs_append(ws.arena.get(), {}, "/r/a");
    ws_touch_recent(ws, "/r/a");
    ws_set_theme(ws, "dark");
    ws_set_clone_parent(ws, "/src");
    ws_set_merge_tool(ws, "meld", "Meld");
    ws_set_ai_model(ws, "codex", "m1");
    ws.data.last_update_check = 1700000000;
    ws.data.pull_rebase = true;
    ws.data.selected_project = p;
    ASSERT_TRUE(ws_commit(ws));
    EXPECT_FALSE(ws.dirty);

    std::string text = read_file(ws.path);
    const char* order[] = {"projects", "recent", "open", "active", "selected_project", "clone_parent",
                           "ai_provider", "ai_claude_model", "ai_codex_model", "ai_commit_prompt",
                           "ai_merge_prompt", "ai_commit_skills", "ai_merge_skills", "pull_rebase",
                           "pull_autostash", "theme", "merge_tool", "merge_tool_title", "merge_tool_cmd",
                           "merge_tool_on_resolve", "update_check_off", "last_update_check", "update_notified"};
    size_t at = 0;
    for (const char* key : order) {
        size_t found = text.find(std::string("\n  \"") + key + "\":");
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        EXPECT_GT(found, at) << key << " out of order";
        at = found;
    }

    Workspace again;
    again.dir = ws.dir;
    again.path = ws.path;
    ws_load(again);
    EXPECT_EQ(again.data.projects.size(), 1u);
    EXPECT_EQ(again.data.projects[0].name, "Work");
    EXPECT_EQ(f.texts(again.data.projects[0].repos), Strs{"/r/a"});
    EXPECT_EQ(f.texts(again.data.recent), Strs{"/r/a"});
    EXPECT_EQ(again.data.theme, "dark");
    EXPECT_EQ(again.data.clone_parent, "/src");
    EXPECT_EQ(again.data.merge_tool_title, "Meld");
    EXPECT_EQ(again.data.ai_codex_model, "m1");
    EXPECT_EQ(again.data.last_update_check, 1700000000);
    EXPECT_TRUE(again.data.pull_rebase);
    EXPECT_EQ(again.data.selected_project, 0);
    EXPECT_TRUE(again.loaded);
}

TEST(Workspace, ReadsBadFilesKeyByKey) {
    struct Case {
        const char* what;
        const char* text;
        Strs open;
        i64 active;
        i64 selected;
        const char* theme;
    } cases[] = {
        {"only a theme", R"({"theme": "dark"})", {}, 0, -1, "dark"},
        {"wrong types take defaults, the rest stays",
         R"({"open": "/r/a", "active": "2", "theme": 7, "recent": ["/r/b"], "projects": {"x": 1}})", {}, 0, -1, ""},
        {"entries that are not texts are skipped", R"({"open": ["/r/a", 5, null, "/r/b"], "active": 1})",
         {"/r/a", "/r/b"}, 1, -1, ""},
        {"comments and trailing commas", "// saved\n{\"open\": [\"/r/a\",], /* x */ \"active\": -1,}\n",
         {"/r/a"}, -1, -1, ""},
        {"selected project clamped to the projects",
         R"({"projects": [{"name": "a", "repos": []}, {"name": "b"}], "selected_project": 5})", {}, 0, 1, ""},
        {"projects without the key select the first",
         R"({"projects": [{"name": "a", "repos": ["/r"]}]})", {}, 0, 0, ""},
        {"a fraction is not an index", R"({"active": 1.5, "open": ["/r/a"]})", {"/r/a"}, 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.put(c.text);
        ws_load(f.ws);
        EXPECT_EQ(f.texts(f.ws.data.open), c.open);
        EXPECT_EQ(f.ws.data.active, c.active);
        EXPECT_EQ(f.ws.data.selected_project, c.selected);
        EXPECT_EQ(f.ws.data.theme, c.theme);
        EXPECT_TRUE(file_exists(f.ws.path)) << "a readable object is never moved aside";
    }
}

TEST(Workspace, KeepsUnknownKeysAndWritesThemBack) {
    Fixture f;
    f.put(R"({"theme": "light", "future": {"a": [1, 2]}, "open": [], "zeta": "z"})");
    ws_load(f.ws);
    ws_set_theme(f.ws, "dark");
    ASSERT_TRUE(ws_commit(f.ws));
    Json written = json_parse(read_file(f.ws.path));
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_EQ(written["future"], json_parse(R"({"a": [1, 2]})"));
    EXPECT_EQ(written["zeta"], "z");
    // Unknown keys follow the known ones, and survive the rebuild of the record.
    EXPECT_EQ(written.items().begin().key(), "projects");
    ws_set_theme(f.ws, "light");
    ASSERT_TRUE(ws_commit(f.ws));
    EXPECT_NE(read_file(f.ws.path).find("\"zeta\": \"z\""), std::string::npos);
}

TEST(Workspace, MovesAFileThatIsNotJsonAsideBeforeSaving) {
    const char* bad[] = {"{\"open\": [\"/r/a\"", "[1, 2]", "not json at all"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Fixture f;
        f.put(text);
        ws_load(f.ws);
        EXPECT_EQ(f.ws.data.selected_project, -1);
        EXPECT_TRUE(f.ws.data.open.empty());
        Strs files = files_in(f.ws.dir);
        ASSERT_EQ(files.size(), 1u) << "the damaged file is kept under another name";
        EXPECT_EQ(files[0].rfind("workspace.json.bad-", 0), 0u) << files[0];
        EXPECT_EQ(read_file(f.ws.dir + "/" + files[0]), text);
        ws_touch_recent(f.ws, "/r/x");
        ASSERT_TRUE(ws_commit(f.ws));
        EXPECT_EQ(files_in(f.ws.dir).size(), 2u);
    }
    // A second damaged start in the same second keeps both copies.
    Fixture f;
    f.put("x");
    ws_load(f.ws);
    f.put("y");
    ws_load(f.ws);
    Strs files = files_in(f.ws.dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(read_file(f.ws.dir + "/" + files[0]) + read_file(f.ws.dir + "/" + files[1]), "xy");
}

// A write killed between creating its temporary file and renaming it leaves
// "<file>.<thread id>.tmp" behind; start-up removes exactly those and nothing
// that only looks like one.
TEST(Workspace, StartUpClearsWhatKilledWritesLeftAndNothingElse) {
    Temp_Dir tmp{"brenvik-leftovers"};
    const std::string dir = tmp.join("config");
    ::mkdir(dir.c_str(), 0700);
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {"workspace.json.4242.tmp", true},
        {"keybindings.json.7.tmp", true},
        {"workspace.json.1234567890123456789.tmp", true},
        {"workspace.json", false},
        {"keybindings.json", false},
        {"workspace.json.tmp", false},
        {"workspace.json..tmp", false},
        {"workspace.json.12a.tmp", false},
        {"workspace.json.-12.tmp", false},
        {"workspace.json.12.tmp.bak", false},
        {"workspace.json.12.TMP", false},
        {"workspace.json.12345678901234567890.tmp", false},
        {"other.json.12.tmp", false},
        {"xworkspace.json.12.tmp", false},
        {"workspace.json.bad-20240101-000000", false},
        {"brenvik.log", false},
    };
    for (const Case& c : cases) write_file(dir + "/" + c.name, c.name);
    // Of that shape but not plain files: a folder, and a link that points
    // at a file outside, which stays too.
    ::mkdir((dir + "/workspace.json.99.tmp").c_str(), 0700);
    write_file(tmp.join("outside"), "keep");
    ASSERT_EQ(::symlink(tmp.join("outside").c_str(), (dir + "/keybindings.json.98.tmp").c_str()), 0);
    // Leftovers elsewhere are none of our business.
    ::mkdir((dir + "/sub").c_str(), 0700);
    write_file(dir + "/sub/workspace.json.5.tmp", "x");
    write_file(tmp.join("workspace.json.6.tmp"), "x");

    ws_clear_leftovers(dir);

    Strs expected;
    for (const Case& c : cases)
        if (!c.removed) expected.push_back(c.name);
    expected.insert(expected.end(), {"keybindings.json.98.tmp", "sub", "workspace.json.99.tmp"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir), expected);
    EXPECT_EQ(read_file(tmp.join("outside")), "keep");
    EXPECT_TRUE(file_exists(dir + "/sub/workspace.json.5.tmp"));
    EXPECT_TRUE(file_exists(tmp.join("workspace.json.6.tmp")));

    ws_clear_leftovers(tmp.join("missing"));  // no folder: nothing happens
    ws_clear_leftovers("");
}

TEST(Workspace, MissingOrEmptyFileGivesDefaultsAndIsCreatedOnTheFirstChange) {
    for (bool empty : {false, true}) {
        Fixture f;
        if (empty) f.put("  \n");
        ws_load(f.ws);
        EXPECT_TRUE(f.ws.loaded);
        EXPECT_EQ(f.ws.data.selected_project, -1);
        EXPECT_TRUE(ws_commit(f.ws)) << "nothing to write";
        EXPECT_EQ(file_exists(f.ws.path), empty);
        ws_set_theme(f.ws, "light");
        ASSERT_TRUE(ws_commit(f.ws));
        EXPECT_NE(read_file(f.ws.path).find("\"theme\": \"light\""), std::string::npos);
        EXPECT_EQ(files_in(f.ws.dir), Strs{"workspace.json"});
    }
}

// A workspace file kept elsewhere (a dotfiles folder) and linked into the
// configuration folder is saved where its links lead, in that folder, and
// every link stays a link, whether saved at once or by the writer thread.
TEST(Workspace, ALinkedFileIsSavedWhereItsLinksLead) {
    Temp_Dir top{"brenvik-ws-links"};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link (in `top`) → its text
        std::string target;                                      // where they lead, in `top`
        bool there;                                              // the file exists before
    } cases[] = {
        {"a relative link", {{"c1/workspace.json", "../dots1/ws.json"}}, "dots1/ws.json", true},
        {"a chain of links, one absolute",
         {{"c2/workspace.json", top.join("dots2/hop")}, {"dots2/hop", "real/ws.json"}},
         "dots2/real/ws.json",
         true},
        {"a link to a file not made yet", {{"c3/workspace.json", "../dots3/ws.json"}}, "dots3/ws.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, to] : c.links) {
            std::filesystem::create_directories(std::filesystem::path(top.join(link)).parent_path());
            ASSERT_EQ(::symlink(to.c_str(), top.join(link).c_str()), 0);
        }
        const std::string target = top.join(c.target);
        const std::string target_dir = std::filesystem::path(target).parent_path().string();
        std::filesystem::create_directories(target_dir);
        if (c.there) write_file(target, R"({"theme": "dark"})");
        Workspace ws;
        ws.path = top.join(c.links[0].first);
        ws.dir = std::filesystem::path(ws.path).parent_path().string();
        ws_load(ws);
        EXPECT_EQ(ws.data.theme, c.there ? "dark" : "");
        EXPECT_TRUE(ws.load_note.empty()) << ws.load_note;

        ws_touch_recent(ws, "/r/a");
        ASSERT_TRUE(ws_commit(ws));
        ws_touch_recent(ws, "/r/b");
        ws_commit_async(ws);
        ws_settle(ws);
        EXPECT_FALSE(ws.save_failing);

        for (const auto& [link, to] : c.links) {
            std::error_code ec;
            EXPECT_TRUE(std::filesystem::is_symlink(top.join(link), ec)) << link;
            EXPECT_EQ(std::filesystem::read_symlink(top.join(link), ec).string(), to);
        }
        const std::string text = read_file(target);
        EXPECT_NE(text.find("\"recent\": [\n    \"/r/b\",\n    \"/r/a\"\n  ]"), std::string::npos) << text;
        EXPECT_EQ(text.find("\"theme\": \"dark\"") != std::string::npos, c.there) << text;
        Strs beside = files_in(target_dir);
        std::erase(beside, "hop");
        EXPECT_EQ(beside, Strs{std::filesystem::path(target).filename().string()}) << "nothing left beside it";
        EXPECT_EQ(files_in(ws.dir), Strs{"workspace.json"});
    }
}

// A workspace file that cannot be read is moved aside before any save, never
// written over, and what became of it is told; through a link the file it
// leads to is kept, in its own folder, and the link stays. (Run as root, a
// file without permissions is still read; a folder in its place or a link
// that leads nowhere but to itself cannot be.) So is one that could be read
// but not held: a FIFO (never opened, which would wait for a writer), a file
// larger than the bound, one nested deeper than the JSON reader takes.
TEST(Workspace, AFileThatCannotBeReadIsKeptAndTheUserTold) {
    struct Case {
        const char* what;
        std::function<void(const Fixture& f)> make;  // null: a FIFO that lets a reader go
        std::string kept;  // what is there before, relative to the configuration folder
        std::string why;   // in the note
    };
    const std::string deep = "{\"open\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string big = "{\"ai_commit_prompt\": \"" + std::string(kSettingsFileMax, 'x') + "\"}";
    std::vector<Case> cases = {
        {"a FIFO in its place", nullptr, "workspace.json", "is not a regular file (a FIFO)"},
        {"nested 100,000 deep", [&](const Fixture& f) { write_file(f.ws.path, deep); }, "workspace.json",
         std::string(kJsonTooDeep)},
        {"larger than the bound", [&](const Fixture& f) { write_file(f.ws.path, big); }, "workspace.json",
         "is larger than 1 MiB ("},
        {"a folder in its place",
         [](const Fixture& f) {
             ASSERT_EQ(::mkdir(f.ws.path.c_str(), 0700), 0);
             write_file(f.ws.path + "/inside", "x");
         },
         "workspace.json", "cannot be read ("},
        {"a link to itself",
         [](const Fixture& f) { ASSERT_EQ(::symlink("workspace.json", f.ws.path.c_str()), 0); }, "workspace.json",
         "cannot be read ("},
        {"a link to a file that is not JSON",
         [](const Fixture& f) {
             ::mkdir((f.ws.dir + "/dots").c_str(), 0700);
             write_file(f.ws.dir + "/dots/ws.json", "not json");
             ASSERT_EQ(::symlink("dots/ws.json", f.ws.path.c_str()), 0);
         },
         "dots/ws.json", "is not a JSON object"},
    };
    if (::geteuid() != 0)
        cases.push_back({"no permission to read",
                         [](const Fixture& f) {
                             write_file(f.ws.path, R"({"theme": "dark"})");
                             ASSERT_EQ(::chmod(f.ws.path.c_str(), 0), 0);
                         },
                         "workspace.json", "cannot be read ("});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ::mkdir(f.ws.dir.c_str(), 0700);
        std::unique_ptr<testkit::Fifo_Trap> trap;
        if (c.make) c.make(f);
        else trap = std::make_unique<testkit::Fifo_Trap>(f.ws.path);
        const std::string before = f.ws.dir + "/" + c.kept;
        struct stat was{};
        ASSERT_EQ(::lstat(before.c_str(), &was), 0);
        ws_load(f.ws);
        if (trap) {
            EXPECT_FALSE(trap->opened()) << "read as a file";
        }
        EXPECT_EQ(f.ws.data.selected_project, -1);
        const std::string folder = std::filesystem::path(before).parent_path().string();
        Strs aside;
        for (const std::string& name : files_in(folder))
            if (name.starts_with(std::filesystem::path(before).filename().string() + ".bad-")) aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u);
        struct stat kept{};
        ASSERT_EQ(::lstat((folder + "/" + aside[0]).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_ino, was.st_ino) << "what was there, whole";
        EXPECT_TRUE(f.ws.load_note.starts_with(before + " " + c.why)) << f.ws.load_note;
        EXPECT_TRUE(f.ws.load_note.ends_with("; it was kept as " + folder + "/" + aside[0] + " and the defaults are used"))
            << f.ws.load_note;

        ws_set_theme(f.ws, "light");
        ASSERT_TRUE(ws_commit(f.ws));
        EXPECT_NE(read_file(f.ws.path).find("\"theme\": \"light\""), std::string::npos);
        EXPECT_EQ(::lstat((folder + "/" + aside[0]).c_str(), &kept), 0) << "still kept";
    }
}

std::vector<std::string> g_told;
void _tell(std::string_view text, bool error) { g_told.push_back((error ? "error: " : "info: ") + std::string(text)); }

// A rewrite keeps the file's mode; a file the user keeps read-only (plain or
// behind a link) is not written and the user is told once; a link to a
// folder leaves the folder where it is, unwritten.
TEST(Workspace, AFileKeepsItsModeAndAReadOnlyOneIsNotWritten) {
    for (const bool linked : {false, true}) {
        for (const mode_t mode : {mode_t(0644), mode_t(0600), mode_t(0444)}) {
            SCOPED_TRACE(std::to_string(mode) + (linked ? " behind a link" : ""));
            g_told.clear();
            Fixture f;
            f.ws.tell = _tell;
            ::mkdir(f.ws.dir.c_str(), 0700);
            const std::string file = linked ? f.tmp.join("dots.json") : f.ws.path;
            write_file(file, R"({"theme": "dark"})");
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            if (linked) ASSERT_EQ(::symlink("../dots.json", f.ws.path.c_str()), 0);
            ws_load(f.ws);
            EXPECT_EQ(f.ws.data.theme, "dark");
            ws_set_theme(f.ws, "light");
            const bool ok = ws_commit(f.ws);
            ws_set_theme(f.ws, "dark");
            ws_commit(f.ws, true);
            ws_touch_recent(f.ws, "/r/a");
            ws_commit_async(f.ws);
            ws_settle(f.ws);
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, mode);
            if (mode == 0444) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(read_file(file), R"({"theme": "dark"})") << "not written";
                EXPECT_EQ(g_told, Strs{"error: " + f.ws.path + " is read-only, so changes to the workspace are not saved"})
                    << "told once";
            } else {
                EXPECT_TRUE(ok);
                EXPECT_NE(read_file(file).find("\"/r/a\""), std::string::npos);
                EXPECT_TRUE(g_told.empty());
            }
            EXPECT_EQ(files_in(f.ws.dir), Strs{"workspace.json"});
        }
    }

    g_told.clear();
    Fixture f;
    f.ws.tell = _tell;
    ::mkdir(f.ws.dir.c_str(), 0700);
    ::mkdir(f.tmp.join("somewhere").c_str(), 0700);
    write_file(f.tmp.join("somewhere/mine.txt"), "mine");
    ASSERT_EQ(::symlink("../somewhere", f.ws.path.c_str()), 0);
    ws_load(f.ws);
    EXPECT_EQ(f.ws.load_note, f.ws.path + " leads to a folder, which is left as it is: the defaults are used and the "
                                          "workspace is not saved there");
    ws_touch_recent(f.ws, "/r/a");
    EXPECT_FALSE(ws_commit(f.ws));
    ws_touch_recent(f.ws, "/r/b");
    ws_commit_async(f.ws);
    ws_settle(f.ws);
    EXPECT_TRUE(g_told.empty()) << "the load note said it";
    EXPECT_EQ(files_in(f.tmp.path()), (Strs{"config", "somewhere"}));
    EXPECT_EQ(files_in(f.tmp.join("somewhere")), Strs{"mine.txt"});
    EXPECT_EQ(files_in(f.ws.dir), Strs{"workspace.json"});
}

// What the written file cannot hold (comments, a key named twice, of which
// the last is used) is kept: the file as the user wrote it is copied once,
// before its first rewrite.
TEST(Workspace, AFileWithCommentsOrAKeyNamedTwiceIsCopiedOnce) {
    struct Case {
        const char* what;
        std::string text;
        std::string theme;
    } cases[] = {
        {"comments", "// mine\n{\"theme\": \"dark\" /* for the evening */}\n", "dark"},
        {"a key named twice", "{\"theme\": \"dark\", \"theme\": \"light\"}", "light"},
        {"a key named twice in a project", R"({"projects": [{"name": "a", "name": "b", "repos": []}]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool async : {false, true}) {
            g_told.clear();
            Fixture f;
            f.ws.tell = _tell;
            f.put(c.text);
            ws_load(f.ws);
            EXPECT_EQ(f.ws.data.theme, c.theme);
            ws_touch_recent(f.ws, "/r/a");
            if (async) {
                ws_commit_async(f.ws);
                ws_settle(f.ws);
            } else {
                ASSERT_TRUE(ws_commit(f.ws));
            }
            Strs files = files_in(f.ws.dir);
            ASSERT_EQ(files.size(), 2u);
            ASSERT_TRUE(files[1].starts_with("workspace.json.orig-")) << files[1];
            EXPECT_EQ(read_file(f.ws.dir + "/" + files[1]), c.text);
            EXPECT_EQ(g_told, Strs{"info: Your earlier workspace.json was kept as " + f.ws.dir + "/" + files[1]});
            ws_touch_recent(f.ws, "/r/b");
            ASSERT_TRUE(ws_commit(f.ws));
            EXPECT_EQ(files_in(f.ws.dir), files) << "once";
        }
    }
}

// A path entry that does not read as a path (hex digits that are not, a
// value of another type) is left out of the record, but not lost: the user
// is told which, and the file as it is is kept before it is next written.
TEST(Workspace, AnUnreadablePathEntryIsKeptAndTheUserTold) {
    struct Case {
        const char* what;
        std::string text;
        std::string key;  // as the note names it
        std::vector<std::string> entries;  // each named in the note
        std::string count;
    } cases[] = {
        {"bad hex in recent", R"({"recent": ["/r/a", {"hex": "2f7a7", "shown": "/z"}, {"hex": "zz"}]})", "recent",
         {"\"2f7a7\"", "\"zz\""}, "has 2 entries that are not paths"},
        {"a number in open", R"({"open": [7, "/r/b"]})", "open", {": 7"}, "has an entry that is not a path"},
        {"bad hex in a project", R"({"projects": [{"name": "p", "repos": [{"hex": "g0"}]}]})", "repos", {"\"g0\""},
         "has an entry that is not a path"},
        {"bad hex as the clone folder", R"({"clone_parent": {"hex": "2"}})", "clone_parent", {"\"2\""},
         "has an entry that is not a path"},
        {"many in open", R"({"open": [1, 2, 3, 4, 5, 6, 7]})", "open", {": 1", ": 5", "and 2 more"},
         "has 7 entries that are not paths"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_told.clear();
        Fixture f;
        f.ws.tell = _tell;
        f.put(c.text);
        ws_load(f.ws);
        EXPECT_NE(f.ws.load_note.find(f.ws.path), std::string::npos) << f.ws.load_note;
        EXPECT_NE(f.ws.load_note.find("\"" + c.key + "\""), std::string::npos) << f.ws.load_note;
        EXPECT_NE(f.ws.load_note.find(c.count), std::string::npos) << f.ws.load_note;
        for (const std::string& entry : c.entries)
            EXPECT_NE(f.ws.load_note.find(entry), std::string::npos) << entry << " in " << f.ws.load_note;
        ws_touch_recent(f.ws, "/r/new");
        ASSERT_TRUE(ws_commit(f.ws));
        Strs files = files_in(f.ws.dir);
        ASSERT_EQ(files.size(), 2u);
        ASSERT_TRUE(files[1].starts_with("workspace.json.orig-")) << files[1];
        EXPECT_EQ(read_file(f.ws.dir + "/" + files[1]), c.text) << "the entry is kept";
        EXPECT_EQ(g_told, Strs{"info: Your earlier workspace.json was kept as " + f.ws.dir + "/" + files[1]});
    }
}

TEST(Workspace, NothingIsWrittenBeforeLoadingOrWithoutChanges) {
    Fixture f;
    f.put(R"({"theme": "dark"})");
    ws_set_theme(f.ws, "light");
    EXPECT_FALSE(ws_commit(f.ws)) << "not loaded: the change waits";
    EXPECT_EQ(read_file(f.ws.path), R"({"theme": "dark"})");
    ws_load(f.ws);
    EXPECT_TRUE(ws_commit(f.ws));
    EXPECT_EQ(read_file(f.ws.path), R"({"theme": "dark"})");
}

TEST(Workspace, AFailedSaveStaysDirtyAndIsTriedAgain) {
    Fixture f;
    ws_load(f.ws);
    // The configuration folder's place is taken by a file: no save can work.
    write_file(f.ws.dir, "in the way");
    ws_set_theme(f.ws, "dark");
    EXPECT_FALSE(ws_commit(f.ws));
    EXPECT_TRUE(f.ws.dirty);
    EXPECT_TRUE(f.ws.save_failing);
    EXPECT_EQ(f.ws.data.theme, "dark") << "the change is kept in memory";
    EXPECT_FALSE(ws_commit(f.ws)) << "waits before the next try";
    ::unlink(f.ws.dir.c_str());
    EXPECT_FALSE(ws_commit(f.ws)) << "still within the pause";
    EXPECT_TRUE(ws_commit(f.ws, /*force=*/true)) << "quit does not wait";
    EXPECT_FALSE(f.ws.dirty);
    EXPECT_FALSE(f.ws.save_failing);
    EXPECT_NE(read_file(f.ws.path).find("\"theme\": \"dark\""), std::string::npos);
}

TEST(Workspace, AFailedSaveThroughTheWriterIsLoggedOnceAndTriedAgainAfterThePause) {
    static std::atomic<int> failures{0};
    failures = 0;
    Fixture f;
    const std::string log = f.tmp.join("ws.log");
    elog::init(log);
    f.ws.written = [](bool ok) { failures += !ok; };
    ws_load(f.ws);
    // The configuration folder's place is taken by a file: no save can work.
    write_file(f.ws.dir, "in the way");
    ws_set_theme(f.ws, "dark");
    ws_commit_async(f.ws);
    EXPECT_FALSE(f.ws.dirty) << "handed to the writer";
    ws_settle(f.ws);
    EXPECT_TRUE(f.ws.dirty);
    EXPECT_TRUE(f.ws.save_failing);
    EXPECT_EQ(failures, 1) << "the writer reports the failure";
    ws_set_theme(f.ws, "light");
    ws_commit_async(f.ws);
    ws_settle(f.ws);
    EXPECT_EQ(failures, 1) << "nothing is handed over within the pause";
    EXPECT_TRUE(f.ws.dirty);
    ::unlink(f.ws.dir.c_str());
    f.ws.retry_at = 0;  // the pause is over
    ws_commit_async(f.ws);
    ws_settle(f.ws);
    EXPECT_FALSE(f.ws.dirty);
    EXPECT_FALSE(f.ws.save_failing);
    EXPECT_EQ(failures, 1);
    EXPECT_NE(read_file(f.ws.path).find("\"theme\": \"light\""), std::string::npos);
    elog::shutdown();
    const std::string text = read_file(log);
    EXPECT_EQ(count_of(text, "cannot save \"" + f.ws.path + "\": "), 1) << text;
    EXPECT_EQ(count_of(text, "trying again later"), 1) << text;
    EXPECT_EQ(count_of(text, "saved \"" + f.ws.path + "\" again"), 1) << text;
}

TEST(Workspace, AWorkspaceThatGoesAwayWritesWhatItHandedOver) {
    Temp_Dir tmp{"brenvik-ws"};
    const std::string path = tmp.join("workspace.json");
    {
        Workspace ws;
        ws.dir = tmp.path();
        ws.path = path;
        ws_load(ws);
        ws_set_theme(ws, "dark");
        ws_commit_async(ws);
    }
    EXPECT_NE(read_file(path).find("\"theme\": \"dark\""), std::string::npos);
}

TEST(Workspace, WriteAtomicReplacesAndLeavesNoTemporaryFile) {
    Temp_Dir tmp{"brenvik-atomic"};
    std::string target = tmp.join("f.json");
    EXPECT_TRUE(write_atomic(target, "one"));
    EXPECT_TRUE(write_atomic(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    // A target that is a folder with content cannot be replaced.
    std::string folder = tmp.join("dir");
    ::mkdir(folder.c_str(), 0700);
    write_file(folder + "/keep", "k");
    EXPECT_FALSE(write_atomic(folder, "x"));
    EXPECT_FALSE(write_atomic(tmp.join("missing/f.json"), "x"));
    EXPECT_EQ(files_in(tmp.path()), (Strs{"dir", "f.json"}));
    // Writers on several threads never see each other's temporary file.
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) EXPECT_TRUE(write_atomic(target, std::string(1000, char('a' + i))));
        });
    for (auto& t : writers) t.join();
    std::string last = read_file(target);
    EXPECT_EQ(last.size(), 1000u);
    EXPECT_EQ(last, std::string(1000, last[0]));
    EXPECT_EQ(files_in(tmp.path()), (Strs{"dir", "f.json"}));
}

TEST(Workspace, TextThatIsNotUtf8IsWrittenWithoutFailing) {
    Fixture f;
    ws_load(f.ws);
    ws_set_theme(f.ws, "caf\xE9");
    ASSERT_TRUE(ws_commit(f.ws));
    Json written = json_parse(read_file(f.ws.path));
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written["theme"], "caf\xEF\xBF\xBD");
}

// Every path the workspace keeps (recent, open, projects, skills, the clone
// folder) comes back with exactly its bytes after a save and a new start:
// each byte 0x01-0xff alone and in every kind of broken or whole sequence,
// and random byte strings. A path that is UTF-8 is written as the plain
// text earlier versions wrote, and such files still read.
TEST(Workspace, PathsComeBackAsTheirBytes) {
    std::vector<std::string> paths;
    for (int b = 1; b <= 0xff; ++b) paths.push_back("/r/x" + std::string(1, char(b)) + "y");
    for (const char* odd : {"\xC3", "\xC3\xA9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBD",
                            "\xE2\x82", "\xF0\x9F\x98\x80", "\xFF\xFE", "\\u00e9", "\"{\"hex\":\"41\"}"})
        paths.push_back(std::string("/r/") + odd);
    u64 seed = 0x9E3779B97F4A7C15ull;
    for (int n = 0; n < 200; ++n) {
        std::string p = "/";
        for (int i = 0; i < 1 + n % 23; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            p.push_back(char(1 + (seed >> 33) % 255));
        }
        paths.push_back(p);
    }
    Fixture f;
    ws_load(f.ws);
    std::pmr::memory_resource* mem = f.ws.arena.get();
    Str_List all;
    for (const std::string& p : paths) all = _strs_append(mem, all, p);
    f.ws.data.open = all;
    f.ws.data.ai_commit_skills = all;
    ws_add_project(f.ws, "p");
    const_cast<Project_Data&>(f.ws.data.projects[0]).repos = all;
    ws_touch_recent(f.ws, "/r/caf\xE9");
    ws_set_clone_parent(f.ws, "/r/\x80\xFF");
    ASSERT_TRUE(ws_commit(f.ws));
    const std::string text = read_file(f.ws.path);
    ASSERT_TRUE(json_parse(text).is_object()) << "the file is JSON";

    Workspace again;
    again.dir = f.ws.dir;
    again.path = f.ws.path;
    ws_load(again);
    EXPECT_TRUE(again.load_note.empty()) << again.load_note;
    EXPECT_EQ(f.texts(again.data.open), paths);
    EXPECT_EQ(f.texts(again.data.ai_commit_skills), paths);
    ASSERT_EQ(again.data.projects.size(), 1u);
    EXPECT_EQ(f.texts(again.data.projects[0].repos), paths);
    EXPECT_EQ(f.texts(again.data.recent), (Strs{"/r/caf\xE9"}));
    EXPECT_EQ(std::string(again.data.clone_parent), "/r/\x80\xFF");

    // UTF-8 paths stay plain texts; the others say what they hold.
    Json w = json_parse(text);
    EXPECT_EQ(w["open"][0], "/r/x\x01y");
    EXPECT_EQ(w["recent"][0], (Json{{"hex", "2f722f636166e9"}, {"shown", "/r/caf\xEF\xBF\xBD"}}));

    // A file an earlier version wrote reads as it always did.
    Fixture old;
    old.put(R"({"recent": ["/r/caf\u00e9", "/r/caf\ufffd"], "open": ["/r/a"], "clone_parent": "/p",)"
            R"( "projects": [{"name": "n", "repos": ["/r/a"]}]})");
    ws_load(old.ws);
    EXPECT_EQ(old.texts(old.ws.data.recent), (Strs{"/r/caf\xC3\xA9", "/r/caf\xEF\xBF\xBD"}));
    EXPECT_EQ(old.texts(old.ws.data.open), (Strs{"/r/a"}));
    EXPECT_EQ(std::string(old.ws.data.clone_parent), "/p");
}

TEST(Workspace, RecentListKeepsOneEntryPerRepositoryAndAtMost24) {
    Fixture f;
    ws_load(f.ws);
    for (int i = 0; i < 25; ++i) ws_touch_recent(f.ws, "/r/" + std::to_string(i));
    ASSERT_EQ(f.ws.data.recent.size(), 24u);
    EXPECT_EQ(f.ws.data.recent[0], "/r/24");
    EXPECT_EQ(f.ws.data.recent[23], "/r/1") << "the oldest dropped";
    ws_touch_recent(f.ws, "/r/5");
    ASSERT_EQ(f.ws.data.recent.size(), 24u);
    EXPECT_EQ(f.ws.data.recent[0], "/r/5");
    EXPECT_EQ(std::count(f.ws.data.recent.begin(), f.ws.data.recent.end(), "/r/5"), 1);
    f.ws.dirty = false;
    ws_touch_recent(f.ws, "/r/5");
    EXPECT_FALSE(f.ws.dirty) << "already first: nothing changes";
}

TEST(Workspace, ProjectsAndPrompts) {
    Fixture f;
    ws_load(f.ws);
    Workspace& ws = f.ws;
    ws_add_project(ws, "a");
    ws_add_project(ws, "b");
    ws.data.selected_project = 1;
    ws_delete_project(ws, 1);
    EXPECT_EQ(ws.data.selected_project, 0);
    ws_delete_project(ws, 0);
    EXPECT_EQ(ws.data.selected_project, -1);
    ws_delete_project(ws, 0);  // out of range: nothing
    EXPECT_TRUE(ws.data.projects.empty());

    const std::string builtin = "Write a commit message.";
    struct Case {
        const char* text;
        const char* stored;
    } prompts[] = {
        {"   \n\t", ""},
        {"\n\n  Write a commit message.  \n\n", ""},
        {"  Be brief.\n", "  Be brief.\n"},
    };
    for (const Case& c : prompts) {
        ws_set_ai_prompt(ws, false, c.text, builtin);
        EXPECT_EQ(ws.data.ai_commit_prompt, c.stored) << c.text;
    }
    ws_set_ai_prompt(ws, true, "merge it", builtin);
    EXPECT_EQ(ws.data.ai_merge_prompt, "merge it");
}

// ---- the writer thread, through whole frames ------------------------------------------

// A write that a test holds in the middle: it records each call's thread and
// text; on the test's own thread (where a frame runs) it writes at once,
// elsewhere it waits for the gate to open first.
struct Write_Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::thread::id test_thread;
    std::vector<std::pair<std::thread::id, std::string>> calls;
};
Write_Gate* g_gate = nullptr;

bool gated_write(std::string_view path, std::string_view bytes) {
    Write_Gate& g = *g_gate;
    {
        std::unique_lock<std::mutex> guard(g.lock);
        g.calls.emplace_back(std::this_thread::get_id(), std::string(bytes));
        g.changed.notify_all();
        if (std::this_thread::get_id() != g.test_thread)
            g.changed.wait_for(guard, std::chrono::seconds(120), [&] { return g.open; });
    }
    return write_atomic(path, bytes);
}

class Workspace_Frames : public harness::Ui_Thread {
protected:
    void SetUp() override {
        Ui_Thread::SetUp();
        harness::app_ready_for_frames(app, script, config.path());
        gate.test_thread = std::this_thread::get_id();
        g_gate = &gate;
        app.ws.write = gated_write;
    }
    void TearDown() override {
        release();
        ws_settle(app.ws);
        Ui_Thread::TearDown();
        g_gate = nullptr;
    }
    bool frame() {
        script.clock += 1.0 / 60;
        const bool more = app_frame(1200, 800);
        app.temp.release();
        return more;
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(gate.lock);
            gate.open = true;
        }
        gate.changed.notify_all();
    }
    testkit::Temp_Dir config{"brenvik-ws-frames"};
    harness::Ui_Script script;
    Write_Gate gate;
};

TEST_F(Workspace_Frames, AFrameHandsItsSaveToTheWriterAndWaitsForNoDisk) {
    ws_set_theme(app.ws, "dark");
    frame();
    EXPECT_FALSE(app.ws.dirty) << "handed over";
    {
        std::unique_lock<std::mutex> guard(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(60), [&] { return !gate.calls.empty(); }));
        EXPECT_NE(gate.calls[0].first, gate.test_thread) << "the frame wrote the file itself";
    }
    // While the first write is held, two more frames hand over their texts:
    // the later replaces the earlier, and nothing lands before the first.
    ws_set_theme(app.ws, "light");
    frame();
    ws_set_clone_parent(app.ws, "/src");
    frame();
    EXPECT_FALSE(file_exists(app.ws.path)) << "the first write is still held";
    release();
    ws_settle(app.ws);
    std::lock_guard<std::mutex> guard(gate.lock);
    ASSERT_EQ(gate.calls.size(), 2u);
    for (const auto& [thread, text] : gate.calls) EXPECT_NE(thread, gate.test_thread);
    EXPECT_NE(gate.calls[0].second.find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_NE(gate.calls[1].second.find("\"clone_parent\": \"/src\""), std::string::npos);
    EXPECT_EQ(read_file(app.ws.path), gate.calls[1].second);
    EXPECT_FALSE(app.ws.dirty);
    EXPECT_FALSE(app.ws.save_failing);
}

TEST(Json, DropsOnlyTrailingCommasOutsideStringsAndComments) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a": [1, 2,], "b": 3,})", R"({"a": [1, 2], "b": 3})"},
        {R"({"a": ",]", "b": ",}" ,  })", R"({"a": ",]", "b": ",}"   })"},
        {"[1, // note,\n]", "[1 // note,\n]"},
        {"[1, /* ] */ 2]", "[1, /* ] */ 2]"},
        {R"(["a\",", ])", R"(["a\"," ])"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_drop_trailing_commas(c.in), c.out) << c.in;
}

// What a rewrite of a hand-written file would lose or change: its comments,
// and a key that an object names twice (only one of them is kept).
TEST(Json, FindsCommentsAndKeysNamedTwice) {
    struct Case {
        const char* text;
        bool comments;
        bool repeated;
    } cases[] = {
        {R"({"a": [1], "b": {"a": 2}})", false, false},
        {R"({"a": "// not a comment", "b": "/* nor this */"})", false, false},
        {R"({"a": "\"//", "b": 1})", false, false},
        {"// a note\n{\"a\": 1}", true, false},
        {"{\"a\": 1 /* why */}", true, false},
        {R"({"a": 1, "a": 2})", false, true},
        {R"({"a": {"x": 1, "x": 2}})", false, true},
        {R"([{"x": 1}, {"x": 2}])", false, false},
        {"{\"a\": 1, // twice\n \"a\": 2,}", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_has_comments(c.text), c.comments);
        bool repeated = !c.repeated;
        Json parsed = json_parse(c.text, repeated);
        EXPECT_FALSE(parsed.is_discarded());
        EXPECT_EQ(repeated, c.repeated);
        EXPECT_EQ(parsed, json_parse(c.text)) << "the same reading as without the look at keys";
    }
}

}  // namespace
}  // namespace brenvik
