// The git layer's part of the write operations: ignore suggestions and
// appending ignore rules (checked with git's own check-ignore), symlink-safe
// file replacement below a repository folder, the command lines that refuse
// what could turn into an option, and staging, unstaging and cleaning paths
// checked against git's own commands on generated work trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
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
using testkit::shq;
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

// A new file is made only where nothing is: never over a file, and never
// through a link at the name.
TEST_F(Ops_Git_Test, TreeCreateNeverReplacesAnything) {
    Temp_Dir base;
    Temp_Dir outside;
    write_file(base.join("d/old.txt"), "kept");
    write_file(outside.join("f"), "kept");
    ASSERT_EQ(symlink(outside.join("f").c_str(), base.join("d/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.join("none").c_str(), base.join("d/dangling").c_str()), 0);
    struct Case {
        std::string_view rel;
        bool exec;
        bool make_dirs;
        Tree_File_Status want;
    } cases[] = {
        {"d/new.txt", false, false, Tree_File_Status::Ok},
        {"d/run.sh", true, false, Tree_File_Status::Ok},
        {"e/f/deep.txt", false, true, Tree_File_Status::Ok},
        {"g/none.txt", false, false, Tree_File_Status::Missing},
        {"d/old.txt", false, false, Tree_File_Status::Failed},
        {"d/link", false, false, Tree_File_Status::Failed},
        {"d/dangling", false, false, Tree_File_Status::Failed},
        {"../x", false, true, Tree_File_Status::Bad_Path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel));
        EXPECT_EQ(tree_create(base.path(), c.rel, "new", c.exec, c.make_dirs), c.want);
        if (c.want != Tree_File_Status::Ok) continue;
        EXPECT_EQ(read_file(base.join(c.rel)), "new");
        struct stat st;
        ASSERT_EQ(stat(base.join(c.rel).c_str(), &st), 0);
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.exec);
    }
    EXPECT_EQ(read_file(base.join("d/old.txt")), "kept");
    EXPECT_EQ(read_file(outside.join("f")), "kept");
    EXPECT_FALSE(testkit::file_exists(outside.join("none")));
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
    EXPECT_TRUE(op_args(Op_Kind::Unstage, Op_Fields{}, mem()).args.empty());
    EXPECT_TRUE(op_args(Op_Kind::Discard, Op_Fields{}, mem()).args.empty());
    EXPECT_TRUE(op_clean_args({}, mem()).empty());

    EXPECT_EQ(op_continue_kind(Repo_State::Cherry_Picking), Op_Kind::Cherry_Pick_Continue);
    EXPECT_EQ(op_abort_kind(Repo_State::Reverting), Op_Kind::Revert_Abort);
    EXPECT_EQ(op_abort_kind(Repo_State::Bisecting), Op_Kind::Bisect_Reset);
    EXPECT_FALSE(op_continue_kind(Repo_State::Bisecting).has_value());
    EXPECT_FALSE(op_abort_kind(Repo_State::Clean).has_value());
}

// ---- paths -------------------------------------------------------------------------

// Runs one command of the git layer as the write operations do.
Op_Result run_step(const Repo& repo, const Op_Args& a, std::pmr::memory_resource* mem) {
    EXPECT_TRUE(a.refused.empty()) << a.refused;
    if (a.args.empty()) return Op_Result{.ok = true};
    return _op(repo, a.args, a.stdin, mem);
}

Op_Result stage(const Repo& repo, std::span<const std::string_view> paths, std::pmr::memory_resource* mem) {
    return run_step(repo, op_args(Op_Kind::Stage, Op_Fields{.paths = paths}, mem), mem);
}

// Both steps of Unstage: without a HEAD one; with one the staged changes,
// then HEAD's entries for the paths.
Op_Result unstage(const Repo& repo, std::span<const std::string_view> paths, bool unborn,
                  std::pmr::memory_resource* mem) {
    Op_Args first = op_args(Op_Kind::Unstage, Op_Fields{.paths = paths, .flag = unborn}, mem);
    if (unborn || first.args.empty()) return run_step(repo, first, mem);
    Process_Result changes = git_run(repo, Mode::Read, first.args, mem);
    EXPECT_TRUE(changes.ok) << error_text(changes, mem);
    return run_step(repo, unstage_index_args(changes.stdout, paths, mem), mem);
}

// NUL-ended records of a git listing.
std::vector<std::string> records(const std::string& z) {
    std::vector<std::string> out;
    for (usize at = 0; at < z.size();) {
        usize end = z.find('\0', at);
        out.push_back(z.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string literal_args(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += " " + shq(":(literal)" + p);
    return out;
}

// Names that patterns, magic or option parsing would take for others, the
// files they would take, and a folder with a nested repository.
const std::vector<std::string> kNames = {"*",      "[ab].c", "a.c",       "b.c",    ":(glob)x", "x",
                                         "-n",     "--all",  "sp ace",    "tab\tx", "new\nline", "d/*",
                                         "d/a.c",  "d/[b]",  "d/b",       "e/f/g",  "exe",      "link"};

// A work tree in a random state: some names committed, then changed,
// deleted, made executable, turned into links or folders, some of the
// changes staged, and new files and a nested repository beside them.
void scramble(const Git_Repo& r, std::mt19937& rng, bool with_head) {
    auto coin = [&](int in) { return int(rng() % u32(in)) == 0; };
    if (with_head) {
        for (const std::string& n : kNames)
            if (coin(2)) r.write(n, "base " + n + "\n");
        r.write("keep", "keep\n");
        r.commit("base");
    }
    std::string staged;
    for (const std::string& n : kNames) {
        const bool tracked = testkit::file_exists(r.join(n));
        switch (rng() % 7) {
            case 0: break;
            case 1: r.write(n, "changed " + n + "\n"); break;
            case 2:
                if (tracked) std::filesystem::remove(r.join(n));
                break;
            case 3:
                if (tracked) std::filesystem::permissions(r.join(n), std::filesystem::perms::owner_exec,
                                                          std::filesystem::perm_options::add);
                break;
            case 4:
                std::filesystem::remove(r.join(n));
                std::filesystem::create_directories(std::filesystem::path(r.join(n)).parent_path());
                std::filesystem::create_symlink("keep", r.join(n));
                break;
            case 5:
                // A file that becomes a folder.
                if (n.find('/') == std::string::npos && n != "*") {
                    std::filesystem::remove(r.join(n));
                    r.write(n + "/inner", "inner\n");
                }
                break;
            default: r.write(n, "new " + n + "\n"); break;
        }
        // Staged when git knows the name (a pathspec that matches nothing
        // would stop the whole add).
        std::error_code ec;
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(r.join(n), ec));
        if ((tracked || there) && coin(3)) staged += " " + shq(":(literal)" + n);
    }
    if (!staged.empty()) r.git("add -A --" + staged);
    if (coin(2)) testkit::sh_ok("git init -q nested && cd nested && git -c user.name=T -c user.email=t@e.invalid "
                                "commit -q --allow-empty -m n", r.path());
}

// A random part of `listed`, leaving out a path that is a folder of other
// listed paths (a file that became a folder): git's pathspec would take the
// folder's files too, where staging names the one entry.
std::vector<std::string> pick_some(const std::vector<std::string>& listed, std::mt19937& rng) {
    std::vector<std::string> picked;
    for (const std::string& p : listed) {
        bool folder = std::any_of(listed.begin(), listed.end(), [&](const std::string& q) {
            return q.size() > p.size() && q.starts_with(p) && q[p.size()] == '/';
        });
        if (!folder && rng() % 3 != 0) picked.push_back(p);
    }
    return picked;
}

// Staging and unstaging name exactly their files, as git's own "add -A",
// "restore --staged" and (without a HEAD) "rm --cached -f" do with the same
// paths as literal pathspecs: on generated work trees, random sets of
// paths, and the index compared with git's entry by entry.
TEST_F(Ops_Git_Test, StageAndUnstageAgreeWithGitsOwnCommands) {
    std::mt19937 rng(20250611);
    for (int round = 0; round < 16; ++round) {
        const bool with_head = round % 4 != 3;
        SCOPED_TRACE("round " + std::to_string(round));
        Git_Repo ours;
        scramble(ours, rng, with_head);
        Git_Repo theirs;
        testkit::sh_ok("rm -rf " + shq(theirs.path()) + " && cp -a " + shq(ours.path()) + " " +
                       shq(theirs.path()));
        Repo repo = open_ok(ours);

        // Stage a random part of what status lists as changed in the work
        // tree (the UNSTAGED list).
        std::vector<std::string> unstaged;
        for (const std::string& rec : records(ours.git("status --porcelain -z -uall --no-renames")))
            if (rec[1] != ' ') unstaged.push_back(rec.substr(3));
        std::vector<std::string> picked = pick_some(unstaged, rng);
        if (picked.empty()) continue;
        std::vector<std::string_view> views(picked.begin(), picked.end());
        Op_Result st = stage(repo, views, mem());
        ASSERT_TRUE(st.ok) << st.error;
        theirs.git("add -A --" + literal_args(picked));
        ASSERT_EQ(ours.git("ls-files -s -z"), theirs.git("ls-files -s -z"));

        // Unstage a random part of what is staged now.
        const std::string staged_cmd = with_head ? "diff --cached --name-only -z --no-renames HEAD" : "ls-files -z";
        picked = pick_some(records(ours.git(staged_cmd)), rng);
        if (picked.empty()) continue;
        views.assign(picked.begin(), picked.end());
        Op_Result un = unstage(repo, views, !with_head, mem());
        ASSERT_TRUE(un.ok) << un.error;
        // "rm --cached" refuses, without -f, an entry that differs from both
        // the file and HEAD; unstaging is for exactly those.
        theirs.git((with_head ? "restore --staged --" : "rm -q -r -f --cached --") + literal_args(picked));
        ASSERT_EQ(ours.git("ls-files -s -z"), theirs.git("ls-files -s -z"));
    }

    // A file that became a folder: its deletion is staged on its own, the
    // folder's new files are left as they are. Unstaging it puts the file
    // back, which the index can only hold without the folder's files.
    Git_Repo r;
    r.commit_file("f", "f\n", "base");
    std::filesystem::remove(r.join("f"));
    r.write("f/new", "new\n");
    Repo repo = open_ok(r);
    const std::string_view f[] = {"f"};
    ASSERT_TRUE(stage(repo, f, mem()).ok);
    EXPECT_EQ(r.git("status --porcelain -uall"), "D  f\n?? f/new\n");
    r.git("add f/new");
    ASSERT_TRUE(unstage(repo, f, false, mem()).ok);
    EXPECT_EQ(r.git("status --porcelain -uall"), " D f\n?? f/new\n");
}

// clean reads no path list: a long one goes on several command lines, in
// order, each path on exactly one; together they delete exactly the paths.
TEST_F(Ops_Git_Test, CleanLinesTakeEveryPathOnce) {
    Git_Repo r;
    r.commit_file("kept", "k\n", "base");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("u" + std::to_string(i) + (i % 2 ? "[ab]" : "*"));
    names.push_back(std::string(100, 'l') + "/" + std::string(100, 'm') + "/" + std::string(100, 'n'));
    for (const std::string& n : names) r.write(n, "x\n");
    r.write("u1a", "decoy\n");
    r.write("u0 other", "decoy\n");
    std::vector<std::string_view> views(names.begin(), names.end());

    std::pmr::vector<Op_Args> lines = op_clean_args(views, mem(), 200);
    ASSERT_GT(lines.size(), 5u);
    std::vector<std::string> seen;
    for (const Op_Args& line : lines) {
        ASSERT_GE(line.args.size(), 5u);
        EXPECT_EQ(texts(std::span(line.args).first(4)), (std::vector<std::string>{"clean", "-f", "-q", "--"}));
        for (std::string_view a : std::span(line.args).subspan(4)) {
            ASSERT_TRUE(a.starts_with(":(literal)")) << a;
            seen.emplace_back(a.substr(10));
        }
    }
    EXPECT_EQ(seen, names);
    EXPECT_EQ(texts(lines.back().args).back(), ":(literal)" + names.back()) << "a path too long for a line has one";

    Repo repo = open_ok(r);
    for (const Op_Args& line : lines) {
        Op_Result res = run_step(repo, line, mem());
        ASSERT_TRUE(res.ok) << res.error;
    }
    EXPECT_EQ(r.git("status --porcelain -uall"), "?? \"u0 other\"\n?? u1a\n");
    EXPECT_EQ(op_clean_args(views, mem()).size(), 1u) << "the usual size takes these on one line";
}

}  // namespace
}  // namespace brenvik
