// The git layer's part of the write operations: ignore suggestions and
// appending ignore rules (checked with git's own check-ignore), symlink-safe
// file replacement below a repository folder, and the command lines that
// refuse what could turn into an option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/arena.h"
#include "git/cmd.h"
#include "git/ignore.h"
#include "git/op_args.h"
#include "git/tree_files.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::read_file;
using testkit::Temp_Dir;
using testkit::write_file;

struct Ops_Git_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem() { return arena.get(); }

    Repo open_ok(const Git_Repo& r) {
        Open_Result o = open(r.path(), mem());
        EXPECT_TRUE(o.ok) << o.error;
        return o.repo;
    }

    static std::vector<std::string> texts(std::span<const std::string_view> list) {
        return {list.begin(), list.end()};
    }
};

TEST_F(Ops_Git_Test, EscapeExtensionAndFolder) {
    EXPECT_EQ(ignore_escape("name ", mem()), "name\\ ");
    EXPECT_EQ(ignore_escape("a b ", mem()), "a b\\ ");
    EXPECT_EQ(ignore_escape("x[1]*.c", mem()), "x\\[1]\\*.c");
    EXPECT_EQ(ignore_escape("q?\\!#/z", mem()), "q\\?\\\\!#/z");

    struct Case {
        std::string_view path, ext, dir;
    };
    const Case cases[] = {
        {"dist/app.tar.gz", "gz", "dist"}, {".config.json", "json", ""}, {".env", "", ""},
        {"notes.", "", ""},                {"build/", "", ""},            {"src/lib/a.c", "c", "src/lib"},
        {"src/lib/", "", "src"},           {"a.c", "c", ""},              {"/a.c", "c", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_path_ext(c.path), c.ext) << c.path;
        EXPECT_EQ(_path_dir(c.path), c.dir) << c.path;
    }
}

TEST_F(Ops_Git_Test, Suggestions) {
    const std::string_view same[] = {"a/x.log", "a/y.log"};
    auto s = ignore_suggestions(same, mem());
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].label, "These 2 files");
    EXPECT_EQ(texts(s[0].patterns), (std::vector<std::string>{"/a/x.log", "/a/y.log"}));
    EXPECT_EQ(s[1].label, "*.log");
    EXPECT_EQ(texts(s[1].patterns), (std::vector<std::string>{"*.log"}));
    EXPECT_EQ(s[2].label, "/a/");
    EXPECT_EQ(texts(s[2].patterns), (std::vector<std::string>{"/a/"}));

    const std::string_view mixed[] = {"x.log", "b/y.txt"};
    s = ignore_suggestions(mixed, mem());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].label, "These 2 files");

    const std::string_view one[] = {"w[1] *.tmp"};
    s = ignore_suggestions(one, mem());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].label, "/w\\[1] \\*.tmp");
    EXPECT_EQ(s[1].label, "*.tmp");

    EXPECT_TRUE(ignore_suggestions({}, mem()).empty());
}

// The offers are patterns git itself reads as naming exactly those paths.
TEST_F(Ops_Git_Test, SuggestedPatternsMatchOnlyTheirPaths) {
    Git_Repo r;
    Repo repo = open_ok(r);
    r.write("w[1] *.tmp", "x");
    r.write("w1 a.tmp", "x");
    const std::string_view paths[] = {"w[1] *.tmp"};
    auto s = ignore_suggestions(paths, mem());
    Op_Result a = ignore_append(repo, s[0].patterns, false, mem());
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(r.git_try("check-ignore -q 'w[1] *.tmp'").code, 0);
    EXPECT_EQ(r.git_try("check-ignore -q 'w1 a.tmp'").code, 1);
}

TEST_F(Ops_Git_Test, AppendKeepsLineEndingAndEndsTheLastLine) {
    Git_Repo r;
    Repo repo = open_ok(r);

    r.write(".gitignore", "a\r\nb");
    const std::string_view add[] = {"c", "", "c", "d"};
    Op_Result res = ignore_append(repo, add, false, mem());
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.output, "");
    EXPECT_EQ(r.read(".gitignore"), "a\r\nb\r\nc\r\nd\r\n");

    // Nothing new: "unchanged", and the file is not rewritten.
    struct stat before, after;
    ASSERT_EQ(stat(r.join(".gitignore").c_str(), &before), 0);
    const std::string_view again[] = {"d", "b", "a"};
    res = ignore_append(repo, again, false, mem());
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.output, "unchanged");
    ASSERT_EQ(stat(r.join(".gitignore").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A blank after a pattern makes another line.
    r.write(".gitignore", "x\n");
    const std::string_view blank[] = {"x "};
    res = ignore_append(repo, blank, false, mem());
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(r.read(".gitignore"), "x\nx \n");
}

TEST_F(Ops_Git_Test, AppendToExcludeMakesItsFolder) {
    Git_Repo r;
    Repo repo = open_ok(r);
    std::filesystem::remove_all(r.join(".git/info"));
    r.write("secret.env", "x");
    const std::string_view add[] = {"/secret.env"};
    Op_Result res = ignore_append(repo, add, true, mem());
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(r.read(".git/info/exclude"), "/secret.env\n");
    EXPECT_EQ(r.git_try("check-ignore -q secret.env").code, 0);
    EXPECT_EQ(ignore_file(repo, true, mem()), repo.common_dir + "/info/exclude");
    EXPECT_EQ(ignore_file(repo, false, mem()), repo.root + "/.gitignore");
}

TEST_F(Ops_Git_Test, AppendFailuresLeaveTheFileAlone) {
    Git_Repo r;
    Repo repo = open_ok(r);
    Temp_Dir outside;
    write_file(outside.join("target"), "kept\n");

    const std::string_view broken[] = {"ok", "two\nlines"};
    Op_Result res = ignore_append(repo, broken, false, mem());
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, "a name with a line break cannot go in .gitignore");
    EXPECT_FALSE(testkit::file_exists(r.join(".gitignore")));

    const std::string_view add[] = {"x"};
    ASSERT_EQ(symlink(outside.join("target").c_str(), r.join(".gitignore").c_str()), 0);
    res = ignore_append(repo, add, false, mem());
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, ".gitignore is a symbolic link: not written");
    EXPECT_EQ(read_file(outside.join("target")), "kept\n");

    // A linked info folder would lead the write outside the repository too.
    std::filesystem::remove_all(r.join(".git/info"));
    ASSERT_EQ(symlink(outside.path().c_str(), r.join(".git/info").c_str()), 0);
    res = ignore_append(repo, add, true, mem());
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, "info/exclude is a symbolic link: not written");
    EXPECT_FALSE(testkit::file_exists(outside.join("exclude")));

    // A folder where the file should be cannot be read as rules.
    std::filesystem::remove(r.join(".gitignore"));
    std::filesystem::create_directory(r.join(".gitignore"));
    res = ignore_append(repo, add, false, mem());
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, "could not read .gitignore");
}

TEST_F(Ops_Git_Test, TreeWriteRefusesPathsThatLeaveTheFolder) {
    Temp_Dir base;
    Temp_Dir outside;
    std::filesystem::create_directory(base.join("sub"));
    write_file(outside.join("f"), "kept");
    ASSERT_EQ(symlink(outside.path().c_str(), base.join("linkdir").c_str()), 0);
    ASSERT_EQ(symlink(outside.join("f").c_str(), base.join("sub/linkfile").c_str()), 0);

    struct Case {
        std::string_view rel;
        Tree_File_Status want;
    };
    const Case cases[] = {
        {"../x", Tree_File_Status::Bad_Path},
        {"sub/../../x", Tree_File_Status::Bad_Path},
        {"/tmp/x", Tree_File_Status::Bad_Path},
        {"", Tree_File_Status::Bad_Path},
        {"sub/", Tree_File_Status::Bad_Path},
        {"linkdir/f", Tree_File_Status::Symlink},
        {"sub/linkfile", Tree_File_Status::Symlink},
        {"missing/f", Tree_File_Status::Missing},
        {"sub", Tree_File_Status::Failed},
    };
    for (const Case& c : cases) EXPECT_EQ(tree_write(base.path(), c.rel, "new", false), c.want) << c.rel;
    EXPECT_EQ(read_file(outside.join("f")), "kept");
    EXPECT_TRUE(testkit::file_exists(base.join("sub/linkfile")));
    EXPECT_FALSE(testkit::file_exists(base.join("missing")));
    EXPECT_EQ(tree_read(base.path(), "linkdir/f", mem()).status, Tree_File_Status::Symlink);
    EXPECT_EQ(tree_read(base.path(), "sub/linkfile", mem()).status, Tree_File_Status::Symlink);
    EXPECT_EQ(tree_read(base.path(), "sub/none", mem()).status, Tree_File_Status::Missing);
}

TEST_F(Ops_Git_Test, TreeWriteReplacesAndKeepsTheMode) {
    Temp_Dir base;
    write_file(base.join("d/run.sh"), "old");
    ASSERT_EQ(chmod(base.join("d/run.sh").c_str(), 0751), 0);
    ASSERT_EQ(tree_write(base.path(), "d/run.sh", "#!/bin/sh\n", false), Tree_File_Status::Ok);
    EXPECT_EQ(read_file(base.join("d/run.sh")), "#!/bin/sh\n");
    struct stat st;
    ASSERT_EQ(stat(base.join("d/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);

    ASSERT_EQ(tree_write(base.path(), "d/./new.txt", "", false), Tree_File_Status::Ok);
    EXPECT_EQ(read_file(base.join("d/new.txt")), "");
    ASSERT_EQ(tree_write(base.path(), "e/f/g.txt", "deep", true), Tree_File_Status::Ok);
    EXPECT_EQ(read_file(base.join("e/f/g.txt")), "deep");

    // No temporary file is left beside the targets.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(base.join("d"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "run.sh"}));
}

TEST_F(Ops_Git_Test, CommandLinesRefuseOptionLikeInput) {
    auto refused = [&](Op_Kind kind, std::string_view target, std::string_view arg) {
        Op_Fields f{.target = target, .arg = arg};
        return std::string(op_args(kind, f, mem()).refused);
    };
    EXPECT_EQ(refused(Op_Kind::Reset, "HEAD", "--hard"), "");
    EXPECT_EQ(refused(Op_Kind::Reset, "HEAD", "--patch"), "unknown reset mode --patch");
    EXPECT_EQ(refused(Op_Kind::Reset, "HEAD", ""), "unknown reset mode ");
    EXPECT_EQ(refused(Op_Kind::Reset, "-p", "--soft"), "-p is not a valid revision");
    EXPECT_EQ(refused(Op_Kind::Cherry_Pick, "--ff", ""), "--ff is not a valid revision");
    EXPECT_EQ(refused(Op_Kind::Revert, "-s", ""), "-s is not a valid revision");

    // An empty start point is left out rather than handed to git.
    Op_Fields branch{.target = "b", .arg = ""};
    EXPECT_EQ(texts(op_args(Op_Kind::Create_Branch, branch, mem()).args),
              (std::vector<std::string>{"branch", "--end-of-options", "b"}));
    // An empty path list never becomes "the whole tree".
    EXPECT_TRUE(op_args(Op_Kind::Stage, Op_Fields{}, mem()).args.empty());
    EXPECT_TRUE(op_args(Op_Kind::Unstage, Op_Fields{.flag = true}, mem()).args.empty());
    EXPECT_TRUE(op_second_args(Op_Kind::Discard, Op_Fields{}, mem()).args.empty());

    EXPECT_EQ(op_continue_kind(Repo_State::Cherry_Picking), Op_Kind::Cherry_Pick_Continue);
    EXPECT_EQ(op_abort_kind(Repo_State::Reverting), Op_Kind::Revert_Abort);
    EXPECT_EQ(op_abort_kind(Repo_State::Bisecting), Op_Kind::Bisect_Reset);
    EXPECT_FALSE(op_continue_kind(Repo_State::Bisecting).has_value());
    EXPECT_FALSE(op_abort_kind(Repo_State::Clean).has_value());
}

}  // namespace
}  // namespace brenvik
