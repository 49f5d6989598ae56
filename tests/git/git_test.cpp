// The git layer against the real git in temporary repositories: opening
// (work trees, subfolders, linked work trees, bare repositories, non-
// repositories, git missing), odd file names through status, diff and patch,
// partial staging round trips, operation state files and the small commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/utf8.h"
#include "git/cmd.h"
#include "git/op_args.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/scan.h"
#include "git/parse_status.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::Repo_Options;
using testkit::shq;

struct Git_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem() { return arena.get(); }

    Repo open_ok(const std::string& folder) {
        Open_Result o = open(folder, mem());
        EXPECT_TRUE(o.ok) << o.error;
        return o.repo;
    }

    // "git diff --cached" without its "index" lines, which carry ids.
    static std::string cached_diff(const Git_Repo& r) {
        std::string out = r.git("-c core.quotepath=off diff --cached --no-color");
        std::string kept;
        usize pos = 0;
        while (pos < out.size()) {
            usize end = out.find('\n', pos);
            end = end == std::string::npos ? out.size() : end + 1;
            std::string_view line(out.data() + pos, end - pos);
            if (!line.starts_with("index ")) kept += line;
            pos = end;
        }
        return kept;
    }

    // Applies a patch the way the local-changes view does.
    Op_Result apply(const Repo& repo, std::string_view patch, bool cached, bool reverse) {
        std::vector<std::string_view> args = {"apply", "--recount", "--whitespace=nowarn"};
        if (cached) args.push_back("--cached");
        if (reverse) args.push_back("--reverse");
        args.push_back("-");
        return _op(repo, args, patch, mem());
    }

    // Index of the first line of `hunk` whose text is `text`.
    static i64 line_of(const Diff_File& f, usize hunk, std::string_view text) {
        const auto& lines = f.hunks.at(hunk).lines;
        for (usize i = 0; i < lines.size(); ++i)
            if (lines[i].kind != Line_Kind::Context && lines[i].text == text) return static_cast<i64>(i);
        ADD_FAILURE() << "no changed line " << text;
        return -1;
    }

    // Stages (or, with `reverse`, unstages/discards) the changed lines with
    // the given texts of the first hunk of `path`.
    void apply_lines(const Repo& repo, std::string_view path, bool from_cached, bool cached, bool reverse,
                     std::initializer_list<std::string_view> texts, usize hunk = 0) {
        Diff_Load d = load_worktree_diff(repo, path, from_cached, mem());
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.files.size(), 1u);
        Line_Selection sel(mem());
        for (std::string_view t : texts) {
            i64 at = line_of(d.files[0], hunk, t);
            Line_Selection one = select_lines(d.files[0], static_cast<i64>(hunk), at, at, mem());
            if (sel.empty()) sel = one;
            else sel[hunk][static_cast<usize>(at)] = true;
        }
        std::string_view patch = build_patch(d.files[0], sel, reverse, mem());
        ASSERT_FALSE(patch.empty());
        Op_Result r = apply(repo, patch, cached, reverse);
        ASSERT_TRUE(r.ok) << r.error << "\n" << patch;
    }
};

TEST_F(Git_Test, OpenWorkTreeSubfolderAndLinkedWorkTree) {
    Git_Repo r;
    r.commit_file("sub/deep/f", "x\n", "one");
    std::string real = r.git("rev-parse --show-toplevel");
    real.pop_back();

    Repo top = open_ok(r.path());
    EXPECT_EQ(top.root, real);
    EXPECT_EQ(top.git_dir, real + "/.git");
    EXPECT_EQ(top.common_dir, real + "/.git");
    EXPECT_EQ(top.git, "git");

    // From a subfolder git prints the common folder relative to that folder.
    Repo sub = open_ok(r.join("sub/deep"));
    EXPECT_EQ(sub.root, real);
    EXPECT_EQ(sub.common_dir, real + "/.git");

    testkit::Temp_Dir wt_parent("brenvik-wt");
    std::string wt = wt_parent.join("linked");
    r.git("worktree add -q " + shq(wt));
    Repo linked = open_ok(wt + "/sub");
    EXPECT_NE(linked.root, real);
    EXPECT_EQ(linked.git_dir, real + "/.git/worktrees/linked");
    EXPECT_EQ(linked.common_dir, real + "/.git");
}

// Folders whose names hold a line feed or end in a carriage return, beside
// a repository "proj" named like the part before it: each opens as itself,
// from its top and from a subfolder, and as the main repository of a
// linked work tree; what a tab then runs acts on that repository.
TEST_F(Git_Test, OpenAFolderWhoseNameHoldsALineFeed) {
    testkit::Temp_Dir parent("brenvik-lf");
    std::string real = testkit::sh_ok("pwd -P", parent.path());
    real.pop_back();
    auto make = [&](const std::string& rel, const std::string& file) {
        testkit::sh_ok("mkdir -p " + shq(rel) + " && cd " + shq(rel) + " && git init -q -b main . && "
                       "git config user.name T && git config user.email t@example.invalid && echo x >" + shq(file) +
                           " && git add . && git commit -qm " + shq(file),
                       parent.path());
    };
    make("proj", "proj.txt");
    make("proj\nfork", "fork.txt");
    make("proj\n", "ends.txt");
    make("proj\r", "cr.txt");
    testkit::sh_ok("mkdir -p " + shq("proj\nfork/sub\nfolder"), parent.path());
    testkit::sh_ok("git -C " + shq("proj\nfork") + " worktree add -q -b linked ../wt", parent.path());

    struct Case {
        std::string folder, root, git_dir, common_dir, files;
    };
    const std::string fork = real + "/proj\nfork";
    const Case cases[] = {
        {"proj\nfork", fork, fork + "/.git", fork + "/.git", "fork.txt\n"},
        {"proj\nfork/sub\nfolder", fork, fork + "/.git", fork + "/.git", "fork.txt\n"},
        {"proj\n", real + "/proj\n", real + "/proj\n/.git", real + "/proj\n/.git", "ends.txt\n"},
        {"proj\r", real + "/proj\r", real + "/proj\r/.git", real + "/proj\r/.git", "cr.txt\n"},
        {"wt", real + "/wt", fork + "/.git/worktrees/wt", fork + "/.git", "fork.txt\n"},
        {"proj", real + "/proj", real + "/proj/.git", real + "/proj/.git", "proj.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.folder));
        Repo repo = open_ok(parent.join(c.folder));
        EXPECT_EQ(repo.root, c.root);
        EXPECT_EQ(repo.git_dir, c.git_dir);
        EXPECT_EQ(repo.common_dir, c.common_dir);
        const std::string_view ls[] = {"ls-files"};
        EXPECT_EQ(git_run(repo, Mode::Read, ls, mem()).stdout, c.files);
    }
}

TEST_F(Git_Test, OpenFailures) {
    Git_Repo bare(Repo_Options{.bare = true});
    Open_Result b = open(bare.path(), mem());
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, kBareRepository);
    EXPECT_EQ(open(bare.join("refs"), mem()).error, kBareRepository) << "a folder inside it too";
    EXPECT_TRUE(b.repo.root.empty() && b.repo.git_dir.empty() && b.repo.common_dir.empty());

    testkit::Temp_Dir plain("brenvik-plain");
    Open_Result n = open(plain.path(), mem());
    EXPECT_FALSE(n.ok);
    EXPECT_TRUE(n.error.starts_with("fatal: not a git repository")) << n.error;

    Open_Result gone = open(plain.join("missing"), mem());
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(gone.error.starts_with("fatal: cannot change to")) << gone.error;

    EXPECT_EQ(open("", mem()).error, "not a git work tree");
}

// A repository is its git folder and its work tree together. Its git
// folder may name a work tree inside another repository (core.worktree), or
// a second work tree may share its git folder through a ".git" file or
// link; whatever git runs for a repository acts on that repository, and its
// folder (`repo_dir`) opens the same pair again.
TEST_F(Git_Test, ARepositoryIsItsGitFolderAndItsWorkTree) {
    testkit::Temp_Dir parent("brenvik-pair");
    std::string real = testkit::sh_ok("pwd -P", parent.path());
    real.pop_back();
    auto init = [&](const std::string& rel) {
        testkit::sh_ok("git init -q -b main " + shq(rel) + " && cd " + shq(rel) + " && git config user.name T && " +
                           "git config user.email t@example.invalid",
                       parent.path());
    };
    init("outer");
    testkit::sh_ok("mkdir -p outer/inner && echo o >outer/o.txt && git -C outer add . && git -C outer commit -qm outer",
                   parent.path());
    // "elsewhere" keeps its work tree inside "outer".
    init("elsewhere");
    testkit::sh_ok("git -C elsewhere config core.worktree " + shq(real + "/outer/inner") +
                       " && echo e >outer/inner/e.txt && git -C elsewhere add e.txt && git -C elsewhere commit -qm e",
                   parent.path());
    // "second" is another work tree of the git folder of "outer", through a
    // ".git" file; "third" through a link.
    testkit::sh_ok("mkdir second third && printf 'gitdir: %s\\n' " + shq(real + "/outer/.git") +
                       " >second/.git && ln -s " + shq(real + "/outer/.git") + " third/.git",
                   parent.path());

    struct Case {
        std::string folder, root, git_dir, run_dir, head_subject;
    };
    const Case cases[] = {
        {"elsewhere", real + "/outer/inner", real + "/elsewhere/.git", real + "/elsewhere", "e"},
        {"elsewhere/.git", real + "/outer/inner", real + "/elsewhere/.git", real + "/elsewhere", "e"},
        {"outer/inner", real + "/outer", real + "/outer/.git", real + "/outer", "outer"},
        {"second", real + "/second", real + "/outer/.git", real + "/second", "outer"},
        {"third", real + "/third", real + "/outer/.git", real + "/third", "outer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Repo repo = open_ok(parent.join(c.folder));
        EXPECT_EQ(repo.root, c.root);
        EXPECT_EQ(repo.git_dir, c.git_dir);
        EXPECT_EQ(repo_dir(repo), c.run_dir);
        // The folder that names the repository opens the same pair again.
        Repo again = open_ok(repo_dir(repo));
        EXPECT_EQ(again.root, repo.root);
        EXPECT_EQ(again.git_dir, repo.git_dir);
        const std::string_view log[] = {"log", "-1", "--format=%s"};
        EXPECT_EQ(git_run(repo, Mode::Read, log, mem()).stdout, c.head_subject + "\n");
        const std::string_view top[] = {"rev-parse", "--show-toplevel"};
        EXPECT_EQ(git_run(repo, Mode::Read, top, mem()).stdout, c.root + "\n");
    }
    // A branch made in the repository whose work tree lies inside another
    // is made in its own git folder.
    Repo elsewhere = open_ok(parent.join("elsewhere"));
    const std::string_view branch[] = {"branch", "made-here"};
    Op_Result made = _op(elsewhere, branch, std::nullopt, mem());
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(testkit::sh_ok("git -C elsewhere branch --list made-here --format='%(refname)'", parent.path()),
              "refs/heads/made-here\n");
    EXPECT_EQ(testkit::sh_ok("git -C outer branch --list made-here", parent.path()), "");
}

// Naming a git folder opens the work tree it belongs to, or says why not.
TEST_F(Git_Test, AGitFolderOpensItsWorkTree) {
    Git_Repo r;
    r.commit_file("f", "x\n", "one");
    std::string real = r.git("rev-parse --show-toplevel");
    real.pop_back();
    Repo dot = open_ok(r.join(".git"));
    EXPECT_EQ(dot.root, real);
    EXPECT_EQ(dot.git_dir, real + "/.git");
    EXPECT_EQ(repo_dir(dot), real);

    testkit::Temp_Dir wt_parent("brenvik-wt");
    r.git("worktree add -q " + shq(wt_parent.join("linked")));
    Repo linked = open_ok(real + "/.git/worktrees/linked");
    EXPECT_EQ(linked.git_dir, real + "/.git/worktrees/linked");
    EXPECT_TRUE(linked.root.ends_with("/linked")) << linked.root;
    EXPECT_EQ(repo_dir(linked), linked.root);

    // A git folder kept apart from its work tree names none.
    testkit::Temp_Dir sep("brenvik-sep");
    testkit::sh_ok("git init -q --separate-git-dir " + shq(sep.join("store")) + " " + shq(sep.join("tree")));
    Open_Result store = open(sep.join("store"), mem());
    EXPECT_FALSE(store.ok);
    EXPECT_EQ(store.error, sep.join("store") + " is a git folder with no work tree to open");
    EXPECT_TRUE(open_ok(sep.join("tree")).git_dir.ends_with("/store"));

    // The linked work tree became a repository of its own.
    testkit::sh_ok("rm .git && git init -q .", wt_parent.join("linked"));
    Open_Result other = open(real + "/.git/worktrees/linked", mem());
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(other.error.ends_with(", which holds another repository")) << other.error;

    // A bare repository has none: the error says what it is.
    Git_Repo bare(Repo_Options{.bare = true});
    EXPECT_EQ(open(bare.path(), mem()).error, kBareRepository);
}

TEST_F(Git_Test, MissingGitIsReported) {
    testkit::Sh_Result r = testkit::sh("PATH=/nonexistent " + shq(GIT_OPEN_PROBE) + " /");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "failed\ngit was not found on PATH\ncould not start process\n\n\n\n");
}

// A repository nested two folders deep inside another, opened through a
// relative subfolder from inside it: git names the common folder relative to
// where it ran, which is not the top of the work tree. And a program started
// from a hook inherits git's own variables naming another repository, or
// changing how git reads pathspecs; none of its git runs may follow them.
TEST_F(Git_Test, OpenThroughARelativeFolderOfANestedRepository) {
    Git_Repo outer;
    outer.commit_file("o.txt", "o\n", "outer");
    Git_Repo other;
    other.commit_file("x.txt", "x\n", "other");
    const std::string nested = outer.join("sub/n");
    testkit::sh_ok("mkdir -p sub/n/p/q && cd sub/n && git init -q . && git config user.name T && "
                   "git config user.email t@example.invalid && echo a >p/q/a.txt && git add . && "
                   "git commit -qm nested && echo b >p/q/new.txt",
                   outer.path());
    std::string real = testkit::sh_ok("git rev-parse --show-toplevel", nested);
    real.pop_back();
    const std::string o = other.path();
    const std::string hook_env = "GIT_DIR=" + shq(o + "/.git") + " GIT_WORK_TREE=" + shq(o) + " GIT_INDEX_FILE=" +
                                 shq(o + "/.git/index") + " GIT_OBJECT_DIRECTORY=" + shq(o + "/.git/objects") +
                                 " GIT_COMMON_DIR=" + shq(o + "/.git") +
                                 // Inherited, these would turn our literal paths into other names.
                                 " GIT_LITERAL_PATHSPECS=1 GIT_ICASE_PATHSPECS=1 ";
    for (const std::string& env : {std::string(), hook_env}) {
        SCOPED_TRACE(env.empty() ? "relative folder" : "relative folder and git's variables set");
        testkit::sh_ok("git rm -q --cached --ignore-unmatch p/q/new.txt && rm -f .git/info/exclude", nested);
        testkit::Sh_Result r = testkit::sh(env + shq(GIT_OPEN_PROBE) + " p/q p/q/new.txt", nested);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n\n\n" + real + "\n" + real + "/.git\n" + real + "/.git\nexcluded\nstaged\n" +
                             "p/q/a.txt\np/q/new.txt\n");
        EXPECT_EQ(testkit::read_file(real + "/.git/info/exclude").find("*.tmp"), 0u);
        EXPECT_FALSE(testkit::read_file(outer.join(".git/info/exclude")).find("*.tmp") != std::string::npos);
        EXPECT_FALSE(testkit::file_exists(o + "/.git/info/exclude") &&
                     testkit::read_file(o + "/.git/info/exclude").find("*.tmp") != std::string::npos);
        EXPECT_EQ(testkit::sh_ok("git ls-files", nested), "p/q/a.txt\np/q/new.txt\n");
        EXPECT_EQ(other.git("ls-files"), "x.txt\n");
        EXPECT_EQ(outer.git("ls-files"), "o.txt\n");
    }
}

TEST_F(Git_Test, ErrorTextOfARealFailure) {
    Git_Repo r;
    Repo repo = open_ok(r.path());
    const std::string_view args[] = {"rev-parse", "--verify", "--end-of-options", "nope"};
    Process_Result run = git_run(repo, Mode::Read, args, mem());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(error_text(run, mem()), "fatal: Needed a single revision");
}

// Names that break naive quoting, splitting or pathspec matching.
const std::vector<std::string> kOddNames = {
    "sp ace",     "tab\there", "new\nline", "quo\"te", "back\\slash", "-dash",
    "\xff\xfe.bin", "*",       "[ab].c",    "caf\xc3\xa9 \xe2\x82\xac", " lead", "trail ",
};

TEST_F(Git_Test, OddNamesThroughStatusDiffAndPatch) {
    Git_Repo r;
    std::vector<std::string> all = kOddNames;
    all.insert(all.end(), {"a.c", "b.c", "plain"});  // what "[ab].c" and "*" would match as patterns
    for (const std::string& name : all) r.write(name, "one\ntwo\nthree\n");
    r.commit("base");
    for (const std::string& name : all) r.write(name, "one\ntwo changed\nthree\nfour\n");
    Repo repo = open_ok(r.path());

    Process_Result st = git_run(repo, Mode::Read, kStatusArgs, mem());
    ASSERT_TRUE(st.ok) << error_text(st, mem());
    Status_Parse s = parse_status(st.stdout, mem());
    std::vector<std::string> seen;
    for (const Status_Entry& e : s.entries) {
        EXPECT_EQ(e.kind, Status_Kind::Ordinary);
        EXPECT_EQ(e.y, 'M');
        seen.emplace_back(e.path);
    }
    std::vector<std::string> want = all;
    std::sort(seen.begin(), seen.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);

    for (const std::string& name : kOddNames) {
        SCOPED_TRACE(name);
        Diff_Load d = load_worktree_diff(repo, name, false, mem());
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.files.size(), 1u);  // a pattern would have matched several files
        EXPECT_EQ(d.files[0].old_path, name);
        EXPECT_EQ(d.files[0].new_path, name);
        ASSERT_EQ(d.files[0].hunks.size(), 1u);
        // Stage only the added last line.
        apply_lines(repo, name, false, true, false, {"four"});
        std::string staged = r.git("diff --cached --name-only -z");
        EXPECT_EQ(staged, name + std::string(1, '\0'));
        EXPECT_EQ(r.git("show :" + shq(name)), "one\ntwo\nthree\nfour\n");
        r.git("reset -q");
    }

    // Literal paths for the small commands too.
    EXPECT_TRUE(stage_path(repo, "*", mem()).ok);
    EXPECT_EQ(r.git("diff --cached --name-only"), "*\n");
    const std::string_view untracked[] = {"[ab].c"};
    Untrack_Result u = untrack(repo, untracked, mem());
    EXPECT_TRUE(u.result.ok) << u.result.error;
    EXPECT_TRUE(u.kept.empty());
    EXPECT_EQ(r.git("ls-files -- a.c b.c"), "a.c\nb.c\n");
    EXPECT_EQ(r.git("ls-files -- '[[]ab].c'"), "");
}

TEST_F(Git_Test, UntrackedFileDiff) {
    Git_Repo r;
    r.commit_file("a", "a\n", "base");
    Repo repo = open_ok(r.path());
    for (std::string name : {"new file.txt", "-dash", "tab\there"}) {
        r.write(name, "1\n2\n");
        Diff_Load d = load_untracked_diff(repo, name, mem());
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.files.size(), 1u);
        EXPECT_EQ(d.files[0].status, Diff_Status::Added);
        EXPECT_EQ(d.files[0].new_path, name);
        EXPECT_EQ(d.files[0].added, 2);
    }
    Diff_Load missing = load_untracked_diff(repo, "nope", mem());
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

TEST_F(Git_Test, StatusRenamesUnmergedAndUnborn) {
    Git_Repo r;
    Repo repo = open_ok(r.path());
    Status_Parse empty = parse_status(git_run(repo, Mode::Read, kStatusArgs, mem()).stdout, mem());
    EXPECT_TRUE(empty.unborn);
    EXPECT_EQ(empty.head, "main");

    r.commit_file("old name", "1\n2\n3\n4\n5\n", "base");
    r.git("mv 'old name' 'new name'");
    Status_Parse s = parse_status(git_run(repo, Mode::Read, kStatusArgs, mem()).stdout, mem());
    EXPECT_EQ(oid_hex(s.head_id).text(), r.head());
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].kind, Status_Kind::Renamed);
    EXPECT_EQ(s.entries[0].path, "new name");
    EXPECT_EQ(s.entries[0].orig_path, "old name");
    EXPECT_EQ(s.entries[0].similarity, 100);
}

TEST_F(Git_Test, RefsStashesAndRemotesOfARealRepository) {
    Git_Repo r;
    std::string base = r.commit_file("f", "1\n", "base");
    r.git("tag -a v1 -m annotated");
    r.git("tag light");
    r.git("remote add origin " + shq("https://user:secret@example.invalid/r.git"));
    r.git("update-ref refs/remotes/origin/main HEAD");
    r.git("branch -q -u origin/main");
    r.commit_file("f", "2\n", "ahead");
    r.write("f", "3\n");
    r.git("stash -q");
    Repo repo = open_ok(r.path());

    Process_Result refs_run = git_run(repo, Mode::Read, kRefsArgs, mem());
    ASSERT_TRUE(refs_run.ok);
    auto refs = parse_refs(refs_run.stdout, mem());
    std::sort(refs.begin(), refs.end(), _ref_less);
    std::vector<std::string_view> names;
    for (const Ref_Entry& e : refs) names.push_back(e.short_name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"main", "origin/main", "v1", "light", "stash"}));
    EXPECT_TRUE(refs[0].is_head);
    EXPECT_EQ(refs[0].upstream, "refs/remotes/origin/main");
    EXPECT_EQ(refs[0].ahead, 1);
    EXPECT_EQ(oid_hex(refs[2].target).text(), base);  // the annotated tag, peeled
    EXPECT_NE(refs[2].id, refs[2].target);

    Process_Result stash_run = git_run(repo, Mode::Read, kStashArgs, mem());
    auto stashes = parse_stash_list(stash_run.stdout, mem());
    ASSERT_EQ(stashes.size(), 1u);
    EXPECT_EQ(stashes[0].index, 0);
    EXPECT_EQ(stashes[0].id, refs[4].id);
    EXPECT_TRUE(stashes[0].subject.starts_with("WIP on main:"));

    auto remotes = load_remotes(repo, mem());
    ASSERT_EQ(remotes.size(), 1u);
    EXPECT_EQ(remotes[0].fetch_url, "https://user:secret@example.invalid/r.git");  // never rewritten
    EXPECT_EQ(remotes[0].push_url, remotes[0].fetch_url);
}

// The stash list reads as UTF-8 whatever output encoding the user chose for
// git's logs: both stashes are listed, subjects readable, and each one can be
// applied and dropped by the index it is listed with.
TEST_F(Git_Test, StashesAreListedWhateverTheLogOutputEncoding) {
    Git_Repo r;
    r.commit_file("f", "1\n", "base");
    r.write("f", "2\n");
    r.git("stash -q");
    r.write("f", "3\n");
    r.git("stash -q -m 'caf\xc3\xa9'");
    r.git("config i18n.logOutputEncoding UTF-16");
    Repo repo = open_ok(r.path());

    Process_Result run = git_run(repo, Mode::Read, kStashArgs, mem());
    ASSERT_TRUE(run.ok) << run.stderr;
    auto stashes = parse_stash_list(run.stdout, mem());
    ASSERT_EQ(stashes.size(), 2u);
    EXPECT_EQ(stashes[0].index, 0);
    EXPECT_EQ(stashes[0].subject, "On main: caf\xc3\xa9");
    EXPECT_EQ(stashes[1].index, 1);
    EXPECT_TRUE(stashes[1].subject.starts_with("WIP on main:")) << stashes[1].subject;
    EXPECT_EQ(oid_hex(stashes[0].id).text(), trim(r.git("rev-parse stash@{0}")));

    Op_Args apply = op_args(Op_Kind::Stash_Apply, Op_Fields{.stash_index = stashes[1].index}, mem());
    ASSERT_TRUE(_op(repo, apply.args, apply.stdin, mem()).ok);
    EXPECT_EQ(r.read("f"), "2\n");
    Op_Args drop = op_args(Op_Kind::Stash_Drop, Op_Fields{.stash_index = stashes[0].index}, mem());
    ASSERT_TRUE(_op(repo, drop.args, drop.stdin, mem()).ok);
    EXPECT_EQ(r.git("-c i18n.logOutputEncoding=UTF-8 stash list --format=%gs"), std::string(stashes[1].subject) + "\n");
}

// A branch's upstream is made from its settings, which may hold a line
// feed: the branch is still listed, with that upstream whole, and the refs
// after it are read as they are.
TEST_F(Git_Test, RefsWhoseUpstreamHoldsALineFeed) {
    Git_Repo r;
    r.commit_file("f", "1\n", "one");
    r.git("remote add origin /nonexistent");
    r.git("branch odd");
    r.git("branch plain");
    r.git("config branch.odd.remote origin");
    r.git("config branch.odd.merge " + shq("refs/heads/a\nb"));
    Repo repo = open_ok(r.path());
    Process_Result run = git_run(repo, Mode::Read, kRefsArgs, mem());
    ASSERT_TRUE(run.ok);
    std::vector<std::string> got;
    for (const Ref_Entry& e : parse_refs(run.stdout, mem()))
        got.push_back(std::string(e.name) + "|" + std::string(e.upstream) + "|" + (e.gone ? "gone" : "") +
                      (e.is_head ? "*" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{"refs/heads/main||*", "refs/heads/odd|refs/remotes/origin/a\nb|gone",
                                             "refs/heads/plain||"}));
}

// Each remote's URLs are its settings as they are written, checked against
// what git holds for each setting on its own ("config --get-all"): a URL
// whose line feed makes a "remote -v" line that names another URL, a folder
// whose name holds a line feed beside one named like the part before it, a
// partial clone's filter, a shorthand git rewrites, two "url" entries (git
// fetches from the first and pushes to both), several push URLs, and a
// remote whose name holds dots.
TEST_F(Git_Test, RemotesAreTheirConfiguredUrls) {
    testkit::Temp_Dir parent("brenvik-lf");
    const std::string fork = parent.join("proj\nfork"), proj = parent.join("proj");
    Git_Repo r;
    r.git("remote add origin " + shq(proj));
    r.git("config remote.origin.partialclonefilter blob:none");
    r.git("remote add fork " + shq(fork));
    // Listed by "remote -v", this reads as a whole line of its own naming
    // /elsewhere as the fetch URL.
    r.git("remote add sly " + shq("/srv/sly (push)\nsly\t/elsewhere"));
    r.git("remote add split /srv/fetch");
    r.git("config remote.split.pushurl " + shq("/srv/push here"));
    r.git("config --add remote.split.pushurl /srv/mirror");
    r.git("remote add twice /srv/one");
    r.git("config --add remote.twice.url /srv/two");
    r.git("config url./srv/real/.insteadOf short:");
    r.git("remote add short short:x");
    r.git("remote add a.b.c /srv/dots");
    r.git("config remote.nourl.fetch +refs/heads/*:refs/remotes/nourl/*");
    Repo repo = open_ok(r.path());

    auto all = [&](const std::string& key) {
        std::vector<std::string> values;
        testkit::Sh_Result got = r.git_try("config --null --get-all " + shq(key));
        std::string_view rest = got.out;
        while (!rest.empty()) values.emplace_back(scan::cut(&rest, '\0'));
        return values;
    };
    std::vector<Remote_Entry> remotes;
    for (const Remote_Entry& e : load_remotes(repo, mem())) remotes.push_back(e);
    std::vector<std::string> names;
    for (const Remote_Entry& e : remotes) names.emplace_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.b.c", "fork", "nourl", "origin", "short", "sly", "split", "twice"}));
    for (const Remote_Entry& e : remotes) {
        SCOPED_TRACE(std::string(e.name));
        const std::vector<std::string> urls = all("remote." + std::string(e.name) + ".url");
        std::vector<std::string> push = all("remote." + std::string(e.name) + ".pushurl");
        if (push.empty()) push = urls;
        EXPECT_EQ(std::string(e.fetch_url), urls.empty() ? std::string() : urls[0]);
        EXPECT_EQ(std::vector<std::string>(e.push_urls.begin(), e.push_urls.end()), push);
        EXPECT_EQ(std::string(e.push_url), push.empty() ? std::string(e.fetch_url) : push[0]);
    }
    EXPECT_EQ(remotes[5].fetch_url, "/srv/sly (push)\nsly\t/elsewhere");
    EXPECT_EQ(remotes[4].fetch_url, "short:x");
    EXPECT_EQ(remotes[7].push_urls.size(), 2u);
    EXPECT_EQ(remotes[7].push_urls[1], "/srv/two");

    // Without any remote git finds no setting: no remotes, no error.
    Git_Repo plain;
    EXPECT_TRUE(load_remotes(open_ok(plain.path()), mem()).empty());
}

TEST_F(Git_Test, StageAdditionFromOneHunk) {
    Git_Repo r;
    r.commit_file("f.txt", "a\nb\nc\nd\n", "base");
    r.write("f.txt", "a\nX\nb\nc\nY\nd\n");
    Repo repo = open_ok(r.path());
    apply_lines(repo, "f.txt", false, true, false, {"Y"});
    EXPECT_EQ(cached_diff(r), "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,4 +1,5 @@\n a\n b\n c\n+Y\n d\n");
}

TEST_F(Git_Test, StageDeletionFromOneHunk) {
    Git_Repo r;
    r.commit_file("f.txt", "1\n2\n3\n4\n5\n6\n", "base");
    r.write("f.txt", "1\n3\n4\n6\n");
    Repo repo = open_ok(r.path());
    apply_lines(repo, "f.txt", false, true, false, {"5"});
    EXPECT_EQ(cached_diff(r),
              "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -2,5 +2,4 @@\n 2\n 3\n 4\n-5\n 6\n");
}

TEST_F(Git_Test, StageAtTheEndOfAFileWithoutFinalNewline) {
    {
        // A new last line without a line feed.
        Git_Repo r;
        r.commit_file("f", "a\nb\n", "base");
        r.write("f", "a\nb\nc");
        Repo repo = open_ok(r.path());
        apply_lines(repo, "f", false, true, false, {"c"});
        EXPECT_EQ(cached_diff(r),
                  "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n b\n+c\n\\ No newline at end of file\n");
    }
    {
        // A line added after an old last line that had no line feed: that
        // line gets one, instead of the new line being joined onto it.
        Git_Repo r;
        r.commit_file("f", "x\ny", "base");
        r.write("f", "x\ny\nz\nw\n");
        Repo repo = open_ok(r.path());
        apply_lines(repo, "f", false, true, false, {"z"});
        EXPECT_EQ(r.git("show :f"), "x\ny\nz\n");
        EXPECT_EQ(cached_diff(r), "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n x\n-y\n\\ No newline at end "
                                  "of file\n+y\n+z\n");
    }
}

TEST_F(Git_Test, StageInASha256Repository) {
    Git_Repo r(Repo_Options{.sha256 = true});
    std::string base = r.commit_file("f.txt", "a\nb\nc\nd\n", "base");
    ASSERT_EQ(base.size(), 64u);
    r.write("f.txt", "a\nX\nb\nc\nY\nd\n");
    Repo repo = open_ok(r.path());
    apply_lines(repo, "f.txt", false, true, false, {"X"});
    EXPECT_EQ(cached_diff(r), "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,4 +1,5 @@\n a\n+X\n b\n c\n d\n");

    // Ids are handed back to git with all 64 digits.
    r.commit("second");
    Object_Id head = parse_oid(r.head()).id;
    Commit_Detail_Parse d = load_commit_detail(repo, head, mem());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(oid_hex(d.detail.id).text(), r.head());
    ASSERT_EQ(d.detail.parents.size(), 1u);
    EXPECT_EQ(oid_hex(d.detail.parents[0]).text(), base);
    Diff_Load fd = load_commit_file_diff(repo, head, "f.txt", 3, mem());
    ASSERT_TRUE(fd.ok) << fd.error;
    ASSERT_EQ(fd.files.size(), 1u);
    EXPECT_EQ(fd.files[0].added, 2);
}

TEST_F(Git_Test, UnstageAndDiscardWithReversePatches) {
    Git_Repo r;
    r.commit_file("f.txt", "a\nb\nc\nd\n", "base");
    r.write("f.txt", "a\nX\nb\nc\nY\nd\n");
    r.git("add f.txt");
    Repo repo = open_ok(r.path());
    // Unstage "+X": built from the staged diff, applied to the index in reverse.
    apply_lines(repo, "f.txt", true, true, true, {"X"});
    EXPECT_EQ(cached_diff(r), "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,4 +1,5 @@\n a\n b\n c\n+Y\n d\n");
    // Discard "+X" from the work tree: built from the unstaged diff.
    apply_lines(repo, "f.txt", false, false, true, {"X"});
    EXPECT_EQ(r.read("f.txt"), "a\nb\nc\nY\nd\n");
}

TEST_F(Git_Test, SomeLinesOfANewOrDeletedFileEditTheFileInPlace) {
    Git_Repo r;
    r.commit_file("old.txt", "o1\no2\no3\n", "base");
    r.write("new.txt", "n1\nn2\nn3\n");
    r.git("add new.txt");
    r.git("rm -q old.txt");
    Repo repo = open_ok(r.path());
    // Unstaging one line of a staged new file leaves the file staged without it.
    apply_lines(repo, "new.txt", true, true, true, {"n2"});
    EXPECT_EQ(r.git("show :new.txt"), "n1\nn3\n");
    // Staging one line of a deletion leaves the rest of the file in the index.
    r.git("reset -q -- old.txt");
    apply_lines(repo, "old.txt", false, true, false, {"o2"});
    EXPECT_EQ(r.git("show :old.txt"), "o1\no3\n");
    // Discarding one line of an untracked file edits it in the work tree.
    r.write("u.txt", "keep\ndrop\nkeep too\n");
    Diff_Load d = load_untracked_diff(repo, "u.txt", mem());
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.files.size(), 1u);
    i64 at = line_of(d.files[0], 0, "drop");
    std::string_view patch = build_patch(d.files[0], select_lines(d.files[0], 0, at, at, mem()), true, mem());
    Op_Result a = apply(repo, patch, false, true);
    ASSERT_TRUE(a.ok) << a.error << "\n" << patch;
    EXPECT_EQ(r.read("u.txt"), "keep\nkeep too\n");
}

TEST_F(Git_Test, UnstagingALineOfARenameKeepsTheRename) {
    Git_Repo r;
    r.commit_file("old", "1\n2\n3\n4\n5\n6\n7\n8\n", "base");
    r.git("mv old new");
    r.write("new", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    r.git("add new");
    Repo repo = open_ok(r.path());
    Diff_Load d = load_worktree_diff(repo, "new", true, mem());
    ASSERT_TRUE(d.ok);
    // The pathspec names the new side only, so git reports an added file here;
    // the rename is visible with both paths.
    const std::string_view both[] = {"diff", "--cached", "-M", "--src-prefix=a/", "--dst-prefix=b/", "--", "old", "new"};
    Process_Result run = git_run(repo, Mode::Read, both, mem());
    auto files = parse_diff(run.stdout, mem());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].status, Diff_Status::Renamed);
    Line_Selection sel = select_lines(files[0], 0, line_of(files[0], 0, "10"), line_of(files[0], 0, "10"), mem());
    Op_Result a = apply(repo, build_patch(files[0], sel, true, mem()), true, true);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(r.git("ls-files"), "new\n");
    EXPECT_EQ(r.git("show :new"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
}

TEST_F(Git_Test, StageOnlyTheSecondHunk) {
    Git_Repo r;
    std::string base;
    for (int i = 1; i <= 20; ++i) base += "l" + std::to_string(i) + "\n";
    r.commit_file("f", base, "base");
    std::string work = "top1\ntop2\n" + base;
    work.replace(work.find("l18\n"), 4, "L18\n");
    r.write("f", work);
    Repo repo = open_ok(r.path());
    apply_lines(repo, "f", false, true, false, {"l18", "L18"}, 1);
    EXPECT_EQ(cached_diff(r),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -15,6 +15,6 @@ l14\n l15\n l16\n l17\n-l18\n+L18\n l19\n l20\n");
}

TEST_F(Git_Test, DiffPathsIgnoreTheUsersPrefixSettings) {
    for (std::string_view setting : {"diff.noprefix true", "diff.mnemonicPrefix true"}) {
        SCOPED_TRACE(setting);
        Git_Repo r;
        r.git("config " + std::string(setting));
        r.commit_file("a/x.txt", "1\n", "base");
        r.write("a/x.txt", "1\n2\n");
        Repo repo = open_ok(r.path());
        Diff_Load d = load_worktree_diff(repo, "a/x.txt", false, mem());
        ASSERT_EQ(d.files.size(), 1u);
        EXPECT_EQ(d.files[0].new_path, "a/x.txt");
        apply_lines(repo, "a/x.txt", false, true, false, {"2"});
        EXPECT_EQ(r.git("diff --cached --name-only"), "a/x.txt\n");
    }
}

TEST_F(Git_Test, MergeConflictState) {
    Git_Repo r;
    r.commit_file("f", "base\n", "base");
    r.git("switch -q -c other");
    std::string theirs = r.commit_file("f", "theirs\n", "their change");
    r.git("switch -q main");
    r.commit_file("f", "ours\n", "our change");
    EXPECT_NE(r.git_try("merge other").code, 0);
    Repo repo = open_ok(r.path());

    EXPECT_EQ(load_repo_state(repo), Repo_State::Merging);
    Step_Progress p = load_step_progress(repo, Repo_State::Merging, mem());
    EXPECT_TRUE(p.head_ok);
    EXPECT_EQ(oid_hex(p.head_id).text(), theirs);
    EXPECT_EQ(p.subject, "Merge branch 'other'");
    EXPECT_EQ(p.conflicts, (std::pmr::vector<std::string_view>{{"f"}, mem()}));
    EXPECT_EQ(p.step, 0);

    Unmerged_Load u = load_unmerged(repo, mem());
    ASSERT_TRUE(u.ok);
    ASSERT_EQ(u.entries.size(), 3u);
    for (i64 stage = 1; stage <= 3; ++stage) {
        EXPECT_EQ(u.entries[static_cast<usize>(stage - 1)].stage, stage);
        EXPECT_EQ(u.entries[static_cast<usize>(stage - 1)].path, "f");
        EXPECT_EQ(u.entries[static_cast<usize>(stage - 1)].mode, "100644");
    }
    Status_Parse s = parse_status(git_run(repo, Mode::Read, kStatusArgs, mem()).stdout, mem());
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].kind, Status_Kind::Unmerged);
    EXPECT_EQ(s.entries[0].x, 'U');
    EXPECT_EQ(s.entries[0].path, "f");
}

TEST_F(Git_Test, CherryPickAndRebaseState) {
    for (bool sha256 : {false, true}) {
        SCOPED_TRACE(sha256 ? "sha256" : "sha1");
        Git_Repo r(Repo_Options{.sha256 = sha256});
        r.commit_file("f", "base\n", "base");
        r.git("switch -q -c other");
        std::string first = r.commit_file("f", "one\n", "pick me");
        r.commit_file("g", "two\n", "and me");
        r.git("switch -q main");
        r.commit_file("f", "ours\n", "ours");
        EXPECT_NE(r.git_try("cherry-pick main..other").code, 0);
        Repo repo = open_ok(r.path());
        EXPECT_EQ(load_repo_state(repo), Repo_State::Cherry_Picking);
        Step_Progress p = load_step_progress(repo, Repo_State::Cherry_Picking, mem());
        EXPECT_TRUE(p.head_ok);
        EXPECT_EQ(oid_hex(p.head_id).text(), first);
        EXPECT_EQ(p.subject, "pick me");
        EXPECT_EQ(p.steps_left, 2);
        r.git("cherry-pick --abort");
        EXPECT_EQ(load_repo_state(repo), Repo_State::Clean);

        // A rebase with an exec step stops on the conflict of its first pick.
        r.git("switch -q other");
        testkit::Sh_Result rb = r.git_try(
            "-c sequence.editor='sed -i \"1i exec true\"' rebase -i main");
        EXPECT_NE(rb.code, 0);
        EXPECT_EQ(load_repo_state(repo), Repo_State::Rebasing_Interactive);
        Step_Progress q = load_step_progress(repo, Repo_State::Rebasing_Interactive, mem());
        EXPECT_EQ(q.step, 2);
        EXPECT_EQ(q.total, 3);
        EXPECT_TRUE(q.other_steps);
        EXPECT_TRUE(q.head_ok);
        EXPECT_EQ(q.subject, "pick me");
        r.git("rebase --abort");
    }
}

// Every file of git's folder that the state of an operation is read from
// may be something other than a file (a FIFO would hold an open for ever):
// for a merge, a sequence of picks, a revert and a rebase, each of its files
// in turn is put back as a FIFO, and reading the state never opens it.
TEST_F(Git_Test, StateFilesThatAreNoFilesAreNeverOpened) {
    struct Case {
        const char* what;
        const char* start;  // the git command that stops on a conflict
        Repo_State state;
    } cases[] = {
        {"merge", "merge other", Repo_State::Merging},
        {"picks", "cherry-pick main..other", Repo_State::Cherry_Picking},
        {"revert", "revert --no-edit HEAD~1", Repo_State::Reverting},
        {"rebase", "-c sequence.editor=true rebase -i main other", Repo_State::Rebasing_Interactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo r;
        r.commit_file("f", "base\n", "base");
        r.git("switch -q -c other");
        r.commit_file("f", "one\n", "one");
        r.commit_file("g", "two\n", "two");
        r.git("switch -q main");
        r.commit_file("f", "ours\n", "ours");
        if (c.state == Repo_State::Reverting) r.commit_file("f", "ours again\n", "ours again");
        ASSERT_NE(r.git_try(c.start).code, 0);
        Repo repo = open_ok(r.path());
        ASSERT_EQ(load_repo_state(repo), c.state);
        std::vector<std::string> files;
        const std::string g(repo.git_dir);
        for (const auto& e : std::filesystem::recursive_directory_iterator(g)) {
            const std::string rel = e.path().string().substr(g.size() + 1);
            const bool state_file = rel.starts_with("MERGE_") || rel.ends_with("_HEAD") || rel.starts_with("sequencer/") ||
                                    rel.starts_with("rebase-merge/") || rel.starts_with("rebase-apply/");
            if (state_file && e.is_regular_file() && rel != "ORIG_HEAD" && rel != "FETCH_HEAD") files.push_back(rel);
        }
        ASSERT_FALSE(files.empty());
        for (const std::string& rel : files) {
            SCOPED_TRACE(rel);
            const std::string path = g + "/" + rel, kept = testkit::read_file(path);
            ASSERT_EQ(::unlink(path.c_str()), 0);
            {
                testkit::Fifo_Trap trap(path);
                (void)load_step_progress(repo, c.state, mem());
                (void)load_op_id(repo, c.state);
                (void)load_orphan_autostash(repo);
                EXPECT_FALSE(trap.opened());
            }
            ASSERT_EQ(::unlink(path.c_str()), 0);
            testkit::write_file(path, kept);
        }
    }
}

// A sequence of picks or reverts is in progress while its plan has steps,
// as git itself says (and refuses to switch branches): also once the
// stopped step was committed and its CHERRY_PICK_HEAD or REVERT_HEAD went
// with the commit (a commit made by hand, or a continue whose post-commit
// hook was ended), and when the first step could not even start. Each
// state is checked against what git status says of it.
TEST_F(Git_Test, ASequenceIsInProgressWhileItsPlanHasSteps) {
    struct Case {
        const char* what;
        const char* start;   // after which the step is left as the case says
        const char* finish;  // run then; empty: none
        Repo_State state;
    };
    const Case cases[] = {
        {"picks, the stopped step committed by hand", "cherry-pick t1 t2 t3", "commit -q --no-edit",
         Repo_State::Cherry_Picking},
        {"reverts, the stopped step committed by hand", "revert --no-edit t1 t2", "commit -q --no-edit",
         Repo_State::Reverting},
        {"picks whose first step could not start", "cherry-pick t1 t2", "", Repo_State::Cherry_Picking},
        {"picks quit after the commit", "cherry-pick t1 t2 t3", "commit -q --no-edit", Repo_State::Clean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Git_Repo r;
        r.commit_file("f", "base\n", "base");
        r.git("switch -q -c topic");
        r.commit_file("f", "t1\n", "t1");
        r.git("tag t1");
        r.commit_file("g", "t2\n", "t2");
        r.git("tag t2");
        r.commit_file("h", "t3\n", "t3");
        r.git("tag t3");
        const bool revert = std::string_view(c.start).starts_with("revert");
        if (!revert) r.git("switch -q main");
        r.commit_file("f", "main\n", "main");
        if (c.finish[0] == 0) r.write("f", "dirty\n");  // the pick would write over it
        EXPECT_NE(r.git_try(c.start).code, 0);
        if (c.finish[0] != 0) {
            testkit::sh_ok("echo mine > f && git add f", r.path());
            r.git(c.finish);
        } else {
            r.git("checkout -q -- f");
        }
        if (c.state == Repo_State::Clean) r.git("cherry-pick --quit");
        Repo repo = open_ok(r.path());
        EXPECT_FALSE(testkit::file_exists(r.join(".git/CHERRY_PICK_HEAD")));
        EXPECT_FALSE(testkit::file_exists(r.join(".git/REVERT_HEAD")));
        EXPECT_EQ(load_repo_state(repo), c.state);
        const std::string status = r.git("status");
        EXPECT_EQ(status.find("Cherry-pick currently in progress") != std::string::npos,
                  c.state == Repo_State::Cherry_Picking);
        EXPECT_EQ(status.find("Revert currently in progress") != std::string::npos, c.state == Repo_State::Reverting);
        if (c.state == Repo_State::Clean) continue;
        EXPECT_NE(r.git_try("switch -q topic").code, 0) << "git holds the branch too";
        Step_Progress p = load_step_progress(repo, c.state, mem());
        EXPECT_FALSE(p.head_ok);
        EXPECT_GT(p.steps_left, 0);
        EXPECT_NE(load_op_id(repo, c.state).plan, 0u);
    }
}

// Changes set aside are kept in the stash list only when what git named
// is a stash as git makes one: anything else stored as the list's top would
// hide every stash below it from `git stash list`. It is left where it is,
// and named.
TEST_F(Git_Test, OnlyAStashIsKeptInTheStashList) {
    Git_Repo r;
    r.commit_file("f", "base\n", "base");
    auto id_of = [&](const std::string& args) {
        std::string id = r.git(args);
        return id.substr(0, id.find('\n'));
    };
    r.write("f", "listed\n");
    r.git("stash push -q -m listed");
    const std::string listed = r.git("stash list --format=%H%x09%gs");
    r.write("f", "set aside\n");
    const std::string stash = id_of("stash create");
    r.write("g", "untracked\n");
    r.git("stash push -q --include-untracked");
    const std::string with_untracked = id_of("rev-parse stash@{0}");
    r.git("stash drop -q");
    const std::string head = id_of("rev-parse HEAD");
    const std::string root = id_of("commit-tree -m root HEAD^{tree}");
    const std::string merge = id_of("commit-tree -m merge -p HEAD -p " + root + " HEAD^{tree}");
    struct Case {
        const char* what;
        std::string id;
        std::string error;  // empty: kept
    };
    const Case cases[] = {
        {"a tree", id_of("rev-parse HEAD^{tree}"), "MERGE_AUTOSTASH names a tree, not changes git set aside"},
        {"a blob", id_of("rev-parse HEAD:f"), "MERGE_AUTOSTASH names a blob, not changes git set aside"},
        {"a commit", head,
         "MERGE_AUTOSTASH names commit " + head.substr(0, 7) + ", which is not changes git set aside"},
        {"a merge", merge,
         "MERGE_AUTOSTASH names commit " + merge.substr(0, 7) + ", which is not changes git set aside"},
        {"a stash", stash, ""},
        {"a stash with untracked files", with_untracked, ""},
    };
    Repo repo = open_ok(r.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.git("update-ref MERGE_AUTOSTASH " + c.id);
        Set_Aside_Keep kept = keep_set_aside(repo, "kept", mem());
        EXPECT_EQ(kept.where, "MERGE_AUTOSTASH");
        EXPECT_EQ(kept.kept, c.error.empty());
        EXPECT_EQ(kept.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(r.git("stash list --format=%H%x09%gs"), c.id + "\tkept\n" + listed);
            EXPECT_NE(r.git_try("rev-parse -q --verify MERGE_AUTOSTASH").code, 0);
            r.git("stash drop -q");
        } else {
            EXPECT_EQ(r.git("stash list --format=%H%x09%gs"), listed);
            EXPECT_EQ(id_of("rev-parse MERGE_AUTOSTASH"), c.id);
        }
    }
}

// git am keeps its state where a rebase of the apply backend keeps its
// own; its "applying" file tells the two apart.
TEST_F(Git_Test, GitAmIsToldApartFromARebase) {
    Git_Repo r;
    r.commit_file("f", "base\n", "base");
    r.git("switch -q -c other");
    r.commit_file("f", "one\n", "pick me");
    r.commit_file("g", "two\n", "and me");
    r.git("switch -q main");
    r.commit_file("f", "ours\n", "ours");
    r.git("format-patch -q -o .git/patches main..other");
    EXPECT_NE(r.git_try("am -3 .git/patches/*.patch").code, 0);
    Repo repo = open_ok(r.path());
    EXPECT_EQ(load_repo_state(repo), Repo_State::Applying);
    Step_Progress p = load_step_progress(repo, Repo_State::Applying, mem());
    EXPECT_EQ(p.step, 1);
    EXPECT_EQ(p.total, 2);
    EXPECT_EQ(p.subject, "pick me");
    r.git("am --abort");

    r.git("switch -q other");
    EXPECT_NE(r.git_try("rebase --apply main").code, 0);
    EXPECT_EQ(load_repo_state(repo), Repo_State::Rebasing);
    r.git("rebase --abort");
}

// What tells one run of an operation from another, and one of its steps
// from the next: a rebase keeps its plan from step to step, a sequence of
// picks goes on to the plan it said would follow its step, and another one
// started at the same commit has another plan; git am's step is the patch it
// stopped on.
TEST_F(Git_Test, OperationPrintsTellRunsAndStepsApart) {
    Git_Repo r;
    r.commit_file("f", "base\n", "base");
    for (const char* side : {"other", "other2"}) {
        r.git(std::string("switch -q -c ") + side + " main");
        r.commit_file("f", std::string(side) + "\n", side);
    }
    // topic changes f in each of its three commits, so every step conflicts.
    r.git("switch -q -c topic main");
    for (const char* step : {"t1", "t2", "t3"}) r.commit_file("f", std::string(step) + "\n", step);
    r.git("switch -q main");
    r.commit_file("f", "main\n", "main");
    Repo repo = open_ok(r.path());
    auto id_now = [&] { return load_op_id(repo, load_repo_state(repo)); };
    // A resolution of neither side, so the next step conflicts too.
    auto resolve = [&] { testkit::sh_ok("echo mine > f && git add f", r.path()); };

    // A rebase: one step on, the same plan; another rebase of the same
    // branch onto another commit, another plan.
    r.git("switch -q topic");
    EXPECT_NE(r.git_try("rebase other").code, 0);
    const Op_Id first = id_now();
    EXPECT_TRUE(first.ok);
    EXPECT_NE(first.plan, 0u);
    EXPECT_NE(first.step, 0u);
    resolve();
    EXPECT_NE(r.git_try("-c core.editor=true rebase --continue").code, 0);
    const Op_Id second = id_now();
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.plan, first.plan);
    EXPECT_NE(second.step, first.step);
    r.git("rebase --abort");
    EXPECT_NE(r.git_try("rebase other2").code, 0);
    const Op_Id other = id_now();
    EXPECT_EQ(other.id, first.id) << "the same branch, from the same commit";
    EXPECT_NE(other.plan, first.plan);
    r.git("rebase --abort");

    // A sequence of picks from the same HEAD: the same, step by step.
    r.git("switch -q main");
    EXPECT_NE(r.git_try("cherry-pick topic~2 topic~1 topic").code, 0);
    const Op_Id picks = id_now();
    EXPECT_NE(picks.plan, 0u);
    resolve();
    EXPECT_NE(r.git_try("-c core.editor=true cherry-pick --continue").code, 0);
    const Op_Id next_pick = id_now();
    EXPECT_NE(next_pick.plan, picks.plan);
    EXPECT_EQ(next_pick.plan, picks.plan_next);
    EXPECT_NE(next_pick.step, picks.step);
    r.git("cherry-pick --abort");
    EXPECT_NE(r.git_try("cherry-pick other other2").code, 0);
    const Op_Id other_picks = id_now();
    EXPECT_EQ(other_picks.id, picks.id) << "started at the same commit";
    EXPECT_NE(other_picks.plan, picks.plan);
    r.git("cherry-pick --abort");

    // git am: the patch it stopped on is its step.
    r.git("format-patch -q -o .git/patches main..topic");
    EXPECT_NE(r.git_try("am .git/patches/*.patch").code, 0);
    const Op_Id patch1 = id_now();
    EXPECT_FALSE(patch1.ok);
    EXPECT_NE(patch1.plan, 0u);
    EXPECT_NE(patch1.step, 0u);
    EXPECT_NE(r.git_try("am --skip").code, 0);
    const Op_Id patch2 = id_now();
    EXPECT_EQ(patch2.plan, patch1.plan);
    EXPECT_NE(patch2.step, patch1.step);
    r.git("am --abort");
}

TEST_F(Git_Test, IgnoredFoldersAndPullSettingAndAncestry) {
    Git_Repo r;
    r.write(".gitignore", "build/\n*.log\n");
    r.write("src/keep.c", "x");
    std::string first = r.commit("base");
    r.write("build/out/a.o", "x");
    r.write("x.log", "x");
    r.write("src/y.log", "x");  // an ignored file beside a tracked one
    r.write("src/keep.c", "x");
    Repo repo = open_ok(r.path());
    Path_List_Result ig = list_ignored_dirs(repo, mem());
    ASSERT_TRUE(ig.ok) << ig.error;
    EXPECT_EQ(ig.paths, (std::pmr::vector<std::string_view>{{repo.root + "/build"}, mem()}));

    EXPECT_FALSE(pull_rebase_merges(repo, "main", mem()));
    r.git("config pull.rebase merges");
    EXPECT_TRUE(pull_rebase_merges(repo, "main", mem()));
    r.git("config branch.main.rebase true");
    EXPECT_FALSE(pull_rebase_merges(repo, "main", mem()));
    r.git("config branch.main.rebase ' m '");
    EXPECT_TRUE(pull_rebase_merges(repo, "main", mem()));

    r.commit("second");
    EXPECT_TRUE(is_ancestor(repo, first, mem()));
    EXPECT_FALSE(is_ancestor(repo, "--nope", mem()));
    r.git("switch -q --orphan lone");
    r.commit("lone");
    EXPECT_FALSE(is_ancestor(repo, first, mem()));
}

TEST_F(Git_Test, CommitFilesDetailsAndStagedDiff) {
    Git_Repo r;
    r.commit_file("keep", "1\n2\n3\n4\n5\n6\n7\n8\n", "base");
    r.git("mv keep kept");
    r.write("new file", "n\n");
    std::string head = r.commit("Subject line\n\nBody text\n");
    Repo repo = open_ok(r.path());
    Object_Id id = parse_oid(head).id;
    Object_Id parent = parse_oid(trim(r.git("rev-parse HEAD~1"))).id;

    Commit_Files_Load files = load_commit_files(repo, id, &parent, mem());
    ASSERT_TRUE(files.ok) << files.error;
    ASSERT_EQ(files.files.size(), 2u);
    EXPECT_EQ(files.files[0].status, Diff_Status::Renamed);
    EXPECT_EQ(files.files[0].old_path, "keep");
    EXPECT_EQ(files.files[0].path, "kept");
    EXPECT_EQ(files.files[0].similarity, 100);
    EXPECT_EQ(files.files[1].status, Diff_Status::Added);
    EXPECT_EQ(files.files[1].path, "new file");

    Commit_Detail_Parse d = load_commit_detail(repo, id, mem());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.detail.message, "Subject line\n\nBody text");
    EXPECT_EQ(d.detail.author_name, "Test User");
    EXPECT_GT(d.detail.commit_time, 0);

    Commit_Detail_Parse missing = load_commit_detail(repo, parse_oid(std::string(40, 'a')).id, mem());
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());

    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    r.write("big", big);
    r.git("add big");
    Staged_Diff all = load_staged_diff(repo, "", 0, mem());
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_FALSE(all.cut);
    Staged_Diff cut = load_staged_diff(repo, "", 1000, mem());
    EXPECT_TRUE(cut.ok);
    EXPECT_TRUE(cut.cut);
    EXPECT_LT(cut.text.size(), all.text.size());
    EXPECT_EQ(all.text.substr(0, cut.text.size()), cut.text);
    // A work-tree file named like the base does not make it ambiguous.
    r.write("HEAD^", "x");
    Staged_Diff amend = load_staged_diff(repo, "HEAD^", 0, mem());
    EXPECT_TRUE(amend.ok) << amend.error;
}

}  // namespace
}  // namespace brenvik
