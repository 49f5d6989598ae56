// The look before a discard's restore, checked against git's own restore:
// on many generated work trees where files, links and folders that git does
// not track stand in the way of tracked files, exactly the files predicted
// to go are the ones that go. And the look after a clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "git/cmd.h"
#include "git/discard_check.h"
#include "git/op_args.h"
#include "testkit.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using testkit::Git_Repo;

// Every entry below `root` that is not a folder, the git folder left out.
std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().string().substr(root.size() + 1);
        if (rel == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->symlink_status().type() != fs::file_type::directory) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool is_file_or_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TEST(Discard_Check, NamesExactlyWhatRestoreDeletes) {
    Git_Repo r;
    const std::vector<std::string> tracked = {"a", "b/c", "b/d", "b/e/f", "b/e/g", "h/i", "k"};
    const std::vector<std::string> folders = {"b", "b/e", "h"};
    for (const std::string& t : tracked) r.write(t, t + "\n");
    r.commit("tracked");
    r.write(".git/info/exclude", "*.o\n");
    Arena_Ptr arena = arena_new();
    Open_Result o = open(r.path(), arena.get());
    ASSERT_TRUE(o.ok) << o.error;
    const Repo repo = o.repo;

    std::vector<std::string> places = tracked;
    places.insert(places.end(), folders.begin(), folders.end());
    std::mt19937 rng(1234);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    i64 blocked_cases = 0;
    for (int n = 0; n < 200; ++n) {
        // A fresh work tree, then a few changes to it.
        for (const fs::directory_entry& e : fs::directory_iterator(r.path()))
            if (e.path().filename() != ".git") fs::remove_all(e.path());
        r.git("reset -q --hard");
        std::string story;
        const int changes = 1 + int(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            const std::string place = pick(places);
            const std::string at = r.join(place);
            const int what = int(rng() % 6);
            std::error_code ec;
            if (!fs::is_directory(fs::path(at).parent_path(), ec)) continue;  // its folder went before
            story += " " + place + ":" + std::to_string(what);
            if (what == 5) {  // a new untracked file next to it
                testkit::write_file(at + ".new", "new\n");
                continue;
            }
            fs::remove_all(at, ec);
            switch (what) {
                case 1: testkit::write_file(at, "untracked\n"); break;
                case 2: fs::create_symlink(rng() % 2 ? "/nonexistent" : ".", at, ec); break;
                case 3:
                    fs::create_directories(at + "/s", ec);
                    if (rng() % 2) testkit::write_file(at + "/n", "n\n");
                    if (rng() % 2) testkit::write_file(at + "/n.o", "ignored\n");
                    if (rng() % 2) testkit::write_file(at + "/s/m", "m\n");
                    break;
                case 4: fs::create_directories(at + "/empty", ec); break;
                default: break;  // gone
            }
        }
        std::vector<std::string> chosen;
        for (const std::string& p : places)
            if (rng() % 5 < 2) chosen.push_back(p);
        if (chosen.empty()) chosen.push_back(pick(places));
        std::string named;
        for (const std::string& p : chosen) named += " " + p;
        SCOPED_TRACE("case " + std::to_string(n) + ", changes" + story + ", restoring" + named);

        std::vector<std::string> before;
        for (const std::string& f : files_below(r.path()))
            if (std::find(tracked.begin(), tracked.end(), f) == tracked.end()) before.push_back(f);
        std::vector<std::string_view> paths(chosen.begin(), chosen.end());
        Restore_Check check = restore_bystanders(repo, paths, {}, arena.get());
        ASSERT_TRUE(check.ok) << check.error;
        // Looked up in the whole index, as for many paths: the same.
        Restore_Check whole = restore_bystanders(repo, paths, {}, arena.get(), 0);
        ASSERT_TRUE(whole.ok) << whole.error;
        EXPECT_EQ(whole.bystanders.size(), check.bystanders.size());
        for (usize i = 0; i < std::min(whole.bystanders.size(), check.bystanders.size()); ++i)
            EXPECT_EQ(whole.bystanders[i].path, check.bystanders[i].path);
        EXPECT_EQ(whole.blocked, check.blocked);
        EXPECT_EQ(whole.blocked_count, check.blocked_count);
        std::vector<std::string> predicted;
        for (const Bystander& b : check.bystanders) {
            EXPECT_FALSE(b.repository) << b.path;
            predicted.emplace_back(b.path);
        }
        EXPECT_EQ(check.blocked.empty(), predicted.empty());
        blocked_cases += predicted.empty() ? 0 : 1;

        Op_Args restore = op_args(Op_Kind::Discard, Op_Fields{.paths = paths}, arena.get());
        Op_Result done = _op(repo, restore.args, restore.stdin, arena.get());
        EXPECT_TRUE(done.ok) << done.error;
        std::vector<std::string> gone;
        for (const std::string& f : before)
            if (!is_file_or_link(r.join(f))) gone.push_back(f);
        EXPECT_EQ(predicted, gone);
    }
    EXPECT_GT(blocked_cases, 40) << "the cases mostly have something in the way";
}

// The files a discard deletes alongside are not counted; a repository, which
// a clean would not delete, always is. Nothing named: no git run.
TEST(Discard_Check, NamedFilesAndRepositories) {
    Git_Repo r;
    r.write("d/a", "a\n");
    r.commit_file("f", "f\n", "base");
    testkit::sh_ok("rm -r d f && echo mine >d && mkdir -p f/sub && git -C f/sub init -q && echo n >f/n", r.path());
    Arena_Ptr arena = arena_new();
    Open_Result o = open(r.path(), arena.get());
    ASSERT_TRUE(o.ok) << o.error;
    const std::string_view paths[] = {"d/a", "f"};
    const std::string_view named[] = {"d", "f/n", "f/sub/"};
    Restore_Check check = restore_bystanders(o.repo, paths, named, arena.get());
    ASSERT_TRUE(check.ok);
    ASSERT_EQ(check.bystanders.size(), 1u);
    EXPECT_EQ(check.bystanders[0].path, "f/sub/");
    EXPECT_TRUE(check.bystanders[0].repository);
    EXPECT_EQ(check.blocked, "f");
    EXPECT_EQ(check.blocked_count, 1);

    Repo gone = o.repo;
    gone.root = gone.run_dir = "/nonexistent";
    Restore_Check none = restore_bystanders(gone, {}, {}, arena.get());
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.bystanders.empty());
    EXPECT_FALSE(restore_bystanders(gone, paths, {}, arena.get()).ok) << "git cannot run there";

    EXPECT_EQ(worktree_kind(o.repo, "f/sub/"), Worktree_Kind::Folder);
    EXPECT_TRUE(worktree_is_repository(o.repo, "f/sub/"));
    EXPECT_FALSE(worktree_is_repository(o.repo, "f"));
    EXPECT_EQ(worktree_kind(o.repo, "d"), Worktree_Kind::Other);
    EXPECT_EQ(worktree_kind(o.repo, "d/a"), Worktree_Kind::None);
}

}  // namespace
}  // namespace brenvik
