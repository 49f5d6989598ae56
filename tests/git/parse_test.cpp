// Table tests of the porcelain parsers on small captured outputs: object ids,
// status v2, refs, stashes, remotes, unmerged stages, "MERGE_MSG", progress,
// commit files and details, merge-tool help, and the name orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/arena.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "git/tools.h"

namespace brenvik {
namespace {

using namespace std::string_view_literals;

const std::string kSha1 = "3e4b3d7443cd93e1936f20a67cfa7920903c8323";
const std::string kSha1b = "9db306cf05b74acd91802a65efa925138db20e1f";
const std::string kSha256 = "8a3f0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f90";

// An argument list as one text, each argument followed by "|".
std::string joined(std::span<const std::string_view> args) {
    std::string s;
    for (std::string_view a : args) {
        s += a;
        s += '|';
    }
    return s;
}

struct Parse_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem() { return arena.get(); }
};

TEST(Oid, AcceptsExactlyFortyOrSixtyFourHexDigits) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {kSha1, true},
        {kSha256, true},
        {"3E4B3D7443CD93E1936F20A67CFA7920903C8323", true},
        {kSha1.substr(0, 39), false},
        {kSha1 + "0", false},
        {kSha256.substr(0, 63), false},
        {kSha1.substr(0, 39) + "g", false},
        {"", false},
        {std::string(40, ' '), false},
    };
    for (const Case& c : cases) {
        Parsed_Oid p = parse_oid(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_TRUE(oid_is_zero(p.id)) << c.text;
        }
    }
    Parsed_Oid one = parse_oid(kSha1);
    EXPECT_EQ(one.id.bytes[0], 0x3e);
    EXPECT_EQ(one.id.bytes[19], 0x23);
    EXPECT_EQ(one.id.bytes[20], 0);
    EXPECT_FALSE(oid_is_sha256(one.id));
    EXPECT_EQ(oid_hex(one.id).text(), kSha1);
    // Upper case reads as the same id and is written back in lower case.
    EXPECT_EQ(parse_oid("3E4B3D7443CD93E1936F20A67CFA7920903C8323").id, one.id);

    // A SHA-256 id is written back with all 64 digits.
    Parsed_Oid two = parse_oid(kSha256);
    EXPECT_TRUE(oid_is_sha256(two.id));
    EXPECT_EQ(oid_hex(two.id).text(), kSha256);
}

TEST_F(Parse_Test, StatusHeadersAndEntries) {
    std::string out;
    auto rec = [&](std::string_view r) {
        out += r;
        out += '\0';
    };
    rec("# branch.oid " + kSha1);
    rec("# branch.head main");
    rec("# branch.upstream origin/main");
    rec("# branch.ab +3 -1");
    rec("# stash 2");
    rec("1 .M N... 100644 100644 100644 " + kSha1 + " " + kSha1 + " dir/with blanks  and\ttab");
    rec("1 M. SC.. 160000 160000 160000 " + kSha1 + " " + kSha1 + " sub");
    rec("2 R. N... 100644 100644 100644 " + kSha1 + " " + kSha1 + " R87 new name");
    rec("old name");
    rec("u UU N... 100644 100644 100644 100644 " + kSha1 + " " + kSha1 + " " + kSha1 + " both");
    rec("? untracked \"file\"\nline");
    rec("! ignored/");
    rec("1 .M N... too short");  // too few fields: skipped
    rec("x unknown");
    rec("?");  // shorter than two bytes: skipped
    Status_Parse s = parse_status(out, mem());
    EXPECT_EQ(oid_hex(s.head_id).text(), kSha1);
    EXPECT_FALSE(s.unborn);
    EXPECT_EQ(s.head, "main");
    EXPECT_EQ(s.upstream, "origin/main");
    EXPECT_TRUE(s.has_ahead_behind);
    EXPECT_EQ(s.ahead, 3);
    EXPECT_EQ(s.behind, 1);
    EXPECT_EQ(s.stash_count, 2);
    ASSERT_EQ(s.entries.size(), 6u);

    const Status_Entry& e0 = s.entries[0];
    EXPECT_EQ(e0.kind, Status_Kind::Ordinary);
    EXPECT_EQ(e0.x, '.');
    EXPECT_EQ(e0.y, 'M');
    EXPECT_EQ(e0.path, "dir/with blanks  and\ttab");
    EXPECT_FALSE(e0.submodule);
    EXPECT_TRUE(s.entries[1].submodule);

    const Status_Entry& ren = s.entries[2];
    EXPECT_EQ(ren.kind, Status_Kind::Renamed);
    EXPECT_EQ(ren.path, "new name");
    EXPECT_EQ(ren.orig_path, "old name");
    EXPECT_EQ(ren.similarity, 87);
    // The record after the old path is read as the next entry.
    EXPECT_EQ(s.entries[3].kind, Status_Kind::Unmerged);
    EXPECT_EQ(s.entries[3].path, "both");

    EXPECT_EQ(s.entries[4].kind, Status_Kind::Untracked);
    EXPECT_EQ(s.entries[4].x, '?');
    EXPECT_EQ(s.entries[4].y, '?');
    EXPECT_EQ(s.entries[4].path, "untracked \"file\"\nline");
    EXPECT_EQ(s.entries[5].kind, Status_Kind::Ignored);
    EXPECT_EQ(s.entries[5].path, "ignored/");
}

TEST_F(Parse_Test, StatusBranchHeaderVariants) {
    struct Case {
        std::string_view out;
        bool unborn, detached, has_ab;
        i64 ahead, behind;
        std::string_view head;
    };
    const Case cases[] = {
        {"# branch.oid (initial)\0# branch.head main\0"sv, true, false, false, 0, 0, "main"},
        {"# branch.oid (initial)\0# branch.head (detached)\0"sv, true, true, false, 0, 0, ""},
        {"# branch.ab +0 -0\0"sv, false, false, true, 0, 0, ""},
        {"# branch.ab  -2\0"sv, false, false, false, 0, 0, ""},  // blank first: ignored
        {"# branch.ab +7\0"sv, false, false, false, 0, 0, ""},   // no blank: ignored
    };
    for (const Case& c : cases) {
        Status_Parse s = parse_status(c.out, mem());
        EXPECT_EQ(s.unborn, c.unborn) << c.out;
        EXPECT_EQ(s.detached, c.detached) << c.out;
        EXPECT_EQ(s.has_ahead_behind, c.has_ab) << c.out;
        EXPECT_EQ(s.ahead, c.ahead);
        EXPECT_EQ(s.behind, c.behind);
        EXPECT_EQ(s.head, c.head);
        EXPECT_TRUE(oid_is_zero(s.head_id));
    }
}

TEST_F(Parse_Test, StatusRenameAtEndWithoutOldPathRecord) {
    std::string out = "2 R. N... 100644 100644 100644 " + kSha1 + " " + kSha1 + " R100 new";
    Status_Parse s = parse_status(out, mem());
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].path, "new");
    EXPECT_EQ(s.entries[0].orig_path, "");
}

TEST(Z_Records, CutsAtNulBytes) {
    std::string_view text = "a\0b"sv, rec;
    ASSERT_TRUE(next_z_record(&text, &rec));
    EXPECT_EQ(rec, "a");
    ASSERT_TRUE(next_z_record(&text, &rec));
    EXPECT_EQ(rec, "b");
    EXPECT_FALSE(next_z_record(&text, &rec));

    text = "a\0"sv;
    ASSERT_TRUE(next_z_record(&text, &rec));
    EXPECT_EQ(rec, "a");
    EXPECT_FALSE(next_z_record(&text, &rec));
}

TEST_F(Parse_Test, RefsKindsTrackingAndPeeledTags) {
    auto line = [](std::string_view name, const std::string& id, const std::string& peeled, std::string_view up,
                   std::string_view track, std::string_view head, std::string_view sym) {
        std::string l;
        for (std::string_view f : {name, std::string_view(id), std::string_view(peeled), up, track, head, sym}) {
            l += f;
            l += '\0';
        }
        l += '\n';
        return l;
    };
    std::string out = line("refs/heads/main", kSha1, "", "refs/remotes/origin/main", "ahead 2, behind 3", "*", "") +
                      line("refs/heads/old", kSha1, "", "refs/remotes/origin/old", "gone", " ", "") +
                      line("refs/heads/plain", kSha1, "", "", "", " ", "") +
                      line("refs/remotes/origin/HEAD", kSha1, "", "", "", " ", "refs/remotes/origin/main") +
                      line("refs/tags/v1", kSha1b, kSha1, "", "", " ", "") +
                      line("refs/tags/light", kSha1, "", "", "", " ", "") +
                      line("refs/stash", kSha1, "", "", "", " ", "") +
                      line("refs/notes/commits", kSha1, "", "", "", " ", "") +
                      line("refs/heads/bad", "nothex", "", "", "", " ", "") + std::string("refs/heads/short\0"sv) + kSha1 + "\n\r\n";
    std::pmr::vector<Ref_Entry> refs = parse_refs(out, mem());
    ASSERT_EQ(refs.size(), 8u);

    EXPECT_EQ(refs[0].kind, Ref_Kind::Branch);
    EXPECT_EQ(refs[0].short_name, "main");
    EXPECT_TRUE(refs[0].is_head);
    EXPECT_EQ(refs[0].upstream, "refs/remotes/origin/main");
    EXPECT_EQ(refs[0].ahead, 2);
    EXPECT_EQ(refs[0].behind, 3);
    EXPECT_FALSE(refs[0].gone);

    EXPECT_TRUE(refs[1].gone);
    EXPECT_EQ(refs[1].ahead, 0);
    EXPECT_FALSE(refs[1].is_head);
    EXPECT_FALSE(refs[2].gone);
    EXPECT_EQ(refs[2].ahead + refs[2].behind, 0);

    EXPECT_EQ(refs[3].kind, Ref_Kind::Remote);
    EXPECT_EQ(refs[3].short_name, "origin/HEAD");
    EXPECT_EQ(refs[3].symref, "refs/remotes/origin/main");

    EXPECT_EQ(refs[4].kind, Ref_Kind::Tag);
    EXPECT_EQ(oid_hex(refs[4].id).text(), kSha1b);
    EXPECT_EQ(oid_hex(refs[4].target).text(), kSha1);  // annotated: peeled
    EXPECT_EQ(refs[5].target, refs[5].id);           // lightweight

    EXPECT_EQ(refs[6].kind, Ref_Kind::Stash);
    EXPECT_EQ(refs[6].short_name, "stash");
    EXPECT_EQ(refs[7].kind, Ref_Kind::Other);
    EXPECT_EQ(refs[7].short_name, "refs/notes/commits");

    // Parsed as it comes, in pieces of any size, the listing gives the same
    // refs, their texts copied (names apart), whether they fit the room
    // given or come past it.
    auto same = [](const Ref_Entry& a, const Ref_Entry& b) {
        return a.name == b.name && a.short_name == b.short_name && a.kind == b.kind && a.id == b.id &&
               a.target == b.target && a.upstream == b.upstream && a.ahead == b.ahead && a.behind == b.behind &&
               a.gone == b.gone && a.is_head == b.is_head && a.symref == b.symref;
    };
    for (const usize piece : {usize(1), usize(2), usize(7), usize(64), out.size()}) {
        for (const usize room : {refs.size(), usize(0), usize(3)}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", room " << room);
            std::pmr::monotonic_buffer_resource names;
            std::pmr::vector<Ref_Entry> streamed(mem());
            streamed.reserve(room);
            Refs_Stream stream{.refs = &streamed, .names = &names, .texts = mem()};
            {
                std::string copy = out;  // a chunk lives only during its call
                for (usize at = 0; at < copy.size(); at += piece) {
                    std::string chunk = copy.substr(at, piece);
                    refs_stream_chunk(stream, chunk);
                    std::fill(chunk.begin(), chunk.end(), 'x');
                }
                std::fill(copy.begin(), copy.end(), 'x');
            }
            ASSERT_EQ(streamed.size(), refs.size());
            for (usize i = 0; i < refs.size(); ++i) EXPECT_TRUE(same(streamed[i], refs[i])) << i;
        }
    }
}

TEST_F(Parse_Test, StashList) {
    std::string out = "stash@{0}\x1f" + kSha1 + "\x1f" + "1797270045\x1fWIP on main: 3e4b3d7 one" + '\0' +
                      "\nstash@{12}\x1f" + kSha1b + "\x1f" + "17\x1fOn main: multi\n\n" + '\0' +
                      "stash@{3}\x1fnot-an-id\x1f" + "5\x1fkept" + '\0' + "broken\x1f" + "record" + '\0';
    std::pmr::vector<Stash_Entry> list = parse_stash_list(out, mem());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(oid_hex(list[0].id).text(), kSha1);
    EXPECT_EQ(list[0].time, 1797270045);
    EXPECT_EQ(list[0].subject, "WIP on main: 3e4b3d7 one");
    EXPECT_EQ(list[1].index, 12);
    EXPECT_EQ(list[1].subject, "On main: multi");
    EXPECT_TRUE(oid_is_zero(list[2].id));
    EXPECT_EQ(list[2].subject, "kept");
}

TEST_F(Parse_Test, Remotes) {
    using namespace std::string_view_literals;
    std::string_view out =
        "remote.pushdefault\nzed\0"
        "remote.origin.url\nhttps://u:p@h/x.git\0"
        "remote.origin.pushurl\nssh://git@h/x y.git\0"
        "remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"
        "remote.fetchonly.url\n/srv/my repo\nwith a line feed\0"
        "remote.pushonly.pushurl\nhttps://h/p\0"
        "remote.two.url\n/a\0remote.two.url\n/b\0"
        "remote.flag.url\0"
        "remote.a.b.url\n/dots\0"
        "remote..url\n/nameless\0"
        "branch.main.remote\norigin\0"sv;
    std::pmr::vector<Remote_Entry> list = parse_remotes(out, mem());
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].name, "a.b");
    EXPECT_EQ(list[0].fetch_url, "/dots");
    EXPECT_EQ(list[1].name, "fetchonly");
    EXPECT_EQ(list[1].fetch_url, "/srv/my repo\nwith a line feed");
    EXPECT_EQ(list[1].push_url, list[1].fetch_url);
    EXPECT_EQ(list[2].name, "flag");
    EXPECT_EQ(list[2].fetch_url, "");
    EXPECT_TRUE(list[2].push_urls.empty());
    EXPECT_EQ(list[3].name, "origin");
    EXPECT_EQ(list[3].fetch_url, "https://u:p@h/x.git");
    EXPECT_EQ(list[3].push_url, "ssh://git@h/x y.git");
    EXPECT_EQ(list[4].name, "pushonly");
    EXPECT_EQ(list[4].fetch_url, "https://h/p");
    EXPECT_EQ(list[5].name, "two");
    EXPECT_EQ(list[5].fetch_url, "/a");
    ASSERT_EQ(list[5].push_urls.size(), 2u);
    EXPECT_EQ(list[5].push_urls[0], "/a");
    EXPECT_EQ(list[5].push_urls[1], "/b");
}

TEST_F(Parse_Test, MergeMsgConflictsKeepsTheLastSection) {
    std::string_view text =
        "Merge branch 'x'\n\n# Conflicts:\n#\tfirst.c\n\nConflicts:\r\n\ta b.c\r\n#\n#\tc.c\n\tdone\nnot a path\n\tlater\n";
    std::pmr::vector<std::string_view> paths = parse_merge_msg_conflicts(text, mem());
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "a b.c");
    EXPECT_EQ(paths[1], "c.c");
    EXPECT_EQ(paths[2], "done");
    // Copies, not views into the file's text.
    EXPECT_FALSE(paths[0].data() >= text.data() && paths[0].data() < text.data() + text.size());
}

TEST_F(Parse_Test, LsFilesUnmerged) {
    std::string out = "100644 " + kSha1 + " 1\tpath with\ttab" + '\0' + "120000 " + kSha1b + " 2\tlink" + '\0' +
                      "100644 " + kSha1 + " 3 extra\tskipped" + '\0' + "no tab here" + '\0' + "100644 zz 3\tzero-id" +
                      '\0';
    std::pmr::vector<Unmerged_Entry> list = parse_ls_files_u(out, mem());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].mode, "100644");
    EXPECT_EQ(list[0].stage, 1);
    EXPECT_EQ(list[0].path, "path with\ttab");
    EXPECT_EQ(list[1].mode, "120000");
    EXPECT_EQ(list[1].stage, 2);
    EXPECT_TRUE(oid_is_zero(list[2].id));
}

TEST(Progress, LastProgressLineWins) {
    struct Case {
        std::string_view chunk;
        bool found;
        std::string_view phase;
        i64 percent, done, total;
    };
    const Case cases[] = {
        {"Receiving objects:  45% (9/20), 1.2 MiB | 2 MiB/s\r", true, "Receiving objects", 45, 9, 20},
        {"remote: Counting objects: 100% (3/3), done.\nremote: Compressing objects:  50% (1/2)\r", true,
         "Compressing objects", 50, 1, 2},
        {"Enumerating objects: 5, done.\n", true, "Enumerating objects", -1, 0, 0},
        {"Resolving deltas: x% (a/b)\n", true, "Resolving deltas", -1, 0, 0},
        {"no colon here\n: leading colon\n", false, "", -1, 0, 0},
        {"Writing objects: 33% (1)/3)\n", true, "Writing objects", 33, 0, 0},
        {"fatal: x: https://user:TOP\nSECRET@host:9/x.git/\n", true, "fatal", -1, 0, 0},
    };
    for (const Case& c : cases) {
        Progress_Parse p = parse_progress(c.chunk);
        EXPECT_EQ(p.found, c.found) << c.chunk;
        EXPECT_EQ(p.progress.phase, c.phase) << c.chunk;
        EXPECT_EQ(p.progress.percent, c.percent) << c.chunk;
        EXPECT_EQ(p.progress.done, c.done) << c.chunk;
        EXPECT_EQ(p.progress.total, c.total) << c.chunk;
    }
}

TEST_F(Parse_Test, NameStatus) {
    std::string out = kSha1 + '\0' + "M" + '\0' + "a b.c" + '\0' + "R087" + '\0' + "old" + '\0' + "new" + '\0' +
                      "A" + '\0' + "added" + '\0' + "T" + '\0' + "link" + '\0' + "X" + '\0' + "odd" + '\0' + "D" +
                      '\0';
    std::pmr::vector<Commit_File> files = parse_name_status(out, mem());
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].status, Diff_Status::Modified);
    EXPECT_EQ(files[0].path, "a b.c");
    EXPECT_EQ(files[1].status, Diff_Status::Renamed);
    EXPECT_EQ(files[1].old_path, "old");
    EXPECT_EQ(files[1].path, "new");
    EXPECT_EQ(files[1].similarity, 87);
    EXPECT_EQ(files[2].status, Diff_Status::Added);
    EXPECT_EQ(files[3].status, Diff_Status::Mode_Changed);
    EXPECT_EQ(files[4].status, Diff_Status::Modified);  // unknown letter
}

TEST_F(Parse_Test, CommitDetail) {
    std::string out = kSha1 + '\0' + kSha1b + " " + kSha1 + '\0' + "Ann" + '\0' + "ann@x" + '\0' + "100" + '\0' +
                      "Cid" + '\0' + "cid@x" + '\0' + "200" + '\0' + "Subject\n\nBody\n\n" + '\0';
    Commit_Detail_Parse p = parse_commit_detail(out, mem());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(oid_hex(p.detail.id).text(), kSha1);
    ASSERT_EQ(p.detail.parents.size(), 2u);
    EXPECT_EQ(oid_hex(p.detail.parents[0]).text(), kSha1b);
    EXPECT_EQ(p.detail.author_name, "Ann");
    EXPECT_EQ(p.detail.author_time, 100);
    EXPECT_EQ(p.detail.committer_email, "cid@x");
    EXPECT_EQ(p.detail.commit_time, 200);
    EXPECT_EQ(p.detail.message, "Subject\n\nBody");

    // A root commit has no parents.
    std::string root = kSha1 + std::string("\0\0a\0b\0" "1\0c\0d\0" "2\0msg"sv);
    Commit_Detail_Parse r = parse_commit_detail(root, mem());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.detail.parents.empty());
    EXPECT_EQ(r.detail.message, "msg");

    for (std::string bad : {std::string("a\0b\0c"sv), "nothex" + std::string(8, '\0'), std::string()}) {
        Commit_Detail_Parse b = parse_commit_detail(bad, mem());
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.error, "could not parse commit");
    }
}

TEST_F(Parse_Test, ToolHelp) {
    std::string_view out =
        "'git mergetool --tool=<tool>' may be set to one of the following:\n"
        "\t\tkdiff3           Use KDiff3\n"
        "\t\tvimdiff          Use Vim with a custom layout (see `git help mergetool`'s `BACKEND SPECIFIC HINTS` "
        "section)\n"
        "\n"
        "\tuser-defined:\n"
        "\t\tmytool.cmd \"/opt/my tool\" \"$MERGED\"\n"
        "\n"
        "The following tools are valid, but not currently available:\n"
        "\t\tmeld             Use Meld (requires a graphical session)\r\n"
        "\t\ttortoisemerge    Use TortoiseMerge\n"
        "\n"
        "Some of the tools listed above only work in a windowed\n"
        "\t\tlate             Use Late\n";
    std::pmr::vector<Merge_Tool_Info> tools = parse_tool_help(out, mem());
    ASSERT_EQ(tools.size(), 5u);
    EXPECT_EQ(tools[0].name, "kdiff3");
    EXPECT_EQ(tools[0].description, "Use KDiff3");
    EXPECT_TRUE(tools[0].available);
    EXPECT_EQ(tools[2].name, "mytool");
    EXPECT_EQ(tools[2].description, "");
    EXPECT_TRUE(tools[2].available);
    EXPECT_EQ(tools[3].name, "meld");
    EXPECT_FALSE(tools[3].available);
    EXPECT_EQ(tools[4].name, "tortoisemerge");
}

TEST_F(Parse_Test, ToolLabels) {
    struct Case {
        std::string_view name, description, display, label;
    };
    const Case cases[] = {
        {"kdiff3", "Use KDiff3", "KDiff3", "KDiff3"},
        {"vimdiff", "Use Vim with a custom layout (see help)", "Vim", "Vim (vimdiff)"},
        {"emerge", "Use Emacs' Emerge", "Emacs' Emerge", "Emacs' Emerge (emerge)"},
        {"p4merge", "Use HelixCore P4Merge (part of the free Helix Core)", "HelixCore P4Merge",
         "HelixCore P4Merge (p4merge)"},
        {"bc", "Use Beyond Compare where available, else x", "Beyond Compare", "Beyond Compare (bc)"},
        {"odd", "Something else", "odd", "odd"},
        {"empty", "Use  (nothing)", "empty", "empty"},
        {"mytool", "", "mytool", "mytool"},
    };
    for (const Case& c : cases) {
        Merge_Tool_Info t{c.name, c.description, true};
        EXPECT_EQ(tool_display_name(t), c.display) << c.name;
        EXPECT_EQ(tool_label(t, mem()), c.label) << c.name;
    }
}

TEST_F(Parse_Test, MergetoolArguments) {
    const std::string common = "--literal-pathspecs|-c|mergetool.keepBackup=false|-c|mergetool.writeToTemp=true|";
    EXPECT_EQ(joined(mergetool_args("git", "", "-a b", mem())), common + "mergetool|--no-prompt|--gui|--|-a b|");
    EXPECT_EQ(joined(mergetool_args("meld", "", "f", mem())), common + "mergetool|--no-prompt|--tool=meld|--|f|");
    EXPECT_EQ(joined(mergetool_args("custom", "  mytool \"$MERGED\" \n", "f", mem())),
              common +
                  "-c|mergetool.brenvik.cmd=mytool \"$MERGED\"|-c|mergetool.brenvik.trustExitCode=false|mergetool|--"
                  "no-prompt|--tool=brenvik|--|f|");
}

TEST(Names, NaturalCompare) {
    struct Case {
        std::string_view a, b;
        int sign;
    };
    const Case cases[] = {
        {"", "a", -1},
        {"a", "", 1},
        {"", "", 0},
        {"abc", "abcd", -1},
        {"release-2", "release-10", -1},
        {"file01", "file1", 0},
        {"Main", "main", 0},
        {"a10b", "a9c", 1},
        {"x007y", "x7z", -1},
        {"a", "B", -1},
        {"\xc3\xa9", "z", 1},  // bytes above ASCII compare unsigned
        {"12345678901234567890123", "12345678901234567890124", -1},
    };
    for (const Case& c : cases) {
        int r = natural_compare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(Names, RefOrder) {
    auto ref = [](Ref_Kind k, std::string_view name) {
        Ref_Entry r;
        r.kind = k;
        r.short_name = name;
        return r;
    };
    std::vector<Ref_Entry> refs = {ref(Ref_Kind::Other, "refs/notes/x"), ref(Ref_Kind::Tag, "release-9"),
                                   ref(Ref_Kind::Branch, "feature-10"), ref(Ref_Kind::Stash, "stash"),
                                   ref(Ref_Kind::Tag, "release-10"),    ref(Ref_Kind::Remote, "origin/main"),
                                   ref(Ref_Kind::Branch, "feature-9")};
    std::sort(refs.begin(), refs.end(), _ref_less);
    std::vector<std::string_view> names;
    for (const Ref_Entry& r : refs) names.push_back(r.short_name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"feature-9", "feature-10", "origin/main", "release-10",
                                                    "release-9", "stash", "refs/notes/x"}));
}

TEST(Names, ValidRefName) {
    for (std::string_view ok : {"main", "feature/x-1.2", "head", "v1.0", "caf\xc3\xa9", "a/b/c"})
        EXPECT_TRUE(valid_ref_name(ok)) << ok;
    for (std::string_view bad : {"", "HEAD", "-x", "/x", "x.", "x/", "a..b", "a//b", "a@{1}", "a b", "a\tb",
                                 "a\x7f", "a*", "a:b", "a?", "a[b", "a\\b", "a^", "a~1", "x/.hidden", ".x",
                                 "x.lock", "a/b.lock/c"})
        EXPECT_FALSE(valid_ref_name(bad)) << bad;
}

TEST_F(Parse_Test, RemoteArguments) {
    struct Case {
        Remote_Kind kind;
        std::string_view remote, ref;
        bool upstream;
        Pull_Options pull;
        std::string_view want;
    };
    const Case cases[] = {
        {Remote_Kind::Fetch, "", "main", true, {}, "fetch|--progress|--prune|--all|"},
        {Remote_Kind::Fetch, "origin", "", false, {}, "fetch|--progress|--prune|--end-of-options|origin|"},
        {Remote_Kind::Pull, "origin", "main", false, {true, true, true},
         "pull|--progress|--no-edit|--rebase=merges|--autostash|--end-of-options|origin|main|"},
        {Remote_Kind::Pull, "", "", false, {true, false, false}, "pull|--progress|--no-edit|--rebase|--no-autostash|"},
        {Remote_Kind::Pull, "", "", false, {false, false, true},
         "pull|--progress|--no-edit|--no-rebase|--no-autostash|"},
        {Remote_Kind::Push, "", "", true, {}, "push|--progress|--porcelain|--set-upstream|"},
        {Remote_Kind::Push, "origin", "-dash", false, {},
         "push|--progress|--porcelain|--end-of-options|origin|-dash|"},
        {Remote_Kind::Push, "", "main", false, {}, "push|--progress|--porcelain|--end-of-options|main|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joined(remote_args(c.kind, c.remote, c.ref, c.upstream, c.pull, mem())), c.want);
}

TEST_F(Parse_Test, CommandPrefixAndSmallArguments) {
    Repo repo;
    repo.root = "/r";
    const std::string_view args[] = {"status"};
    Arg_List argv = build_argv(repo, args, mem());
    ASSERT_EQ(argv.size(), 15u);
    EXPECT_EQ(argv[0], "git");
    EXPECT_EQ(argv[1], "-C");
    EXPECT_EQ(argv[2], "/r");
    EXPECT_EQ(argv[3], "--no-pager");
    EXPECT_EQ(argv[13], "log.showSignature=false");
    EXPECT_EQ(argv[14], "status");
    repo.git = "/usr/bin/git";
    EXPECT_EQ(build_argv(repo, {}, mem())[0], "/usr/bin/git");

    EXPECT_EQ(_stash_ref(3, mem()), "stash@{3}");
    EXPECT_EQ(_unified_arg(0, mem()), "-U0");
    const std::string_view paths[] = {"-f", "a b"};
    Arg_List wp = _with_paths(args, paths, mem());
    EXPECT_EQ(wp, (Arg_List{{"status", "--", ":(literal)-f", ":(literal)a b"}, mem()}));
    EXPECT_EQ(pathspec_list(paths, mem()), ":(literal)-f\0:(literal)a b\0"sv);

    for (Mode m : {Mode::Read, Mode::Write}) {
        std::span<const std::string_view> env = git_env(m);
        // Literal pathspecs travel with the paths: the environment, which
        // the user's hooks inherit, only removes an inherited setting.
        for (std::string_view name : {"GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS",
                                      "GIT_ICASE_PATHSPECS"})
            EXPECT_NE(std::find(env.begin(), env.end(), name), env.end()) << name;
        for (std::string_view entry : env) EXPECT_FALSE(entry.find("PATHSPECS=") != std::string_view::npos) << entry;
        EXPECT_NE(std::find(env.begin(), env.end(), "LC_ALL=C"), env.end());
        EXPECT_EQ(std::find(env.begin(), env.end(), "GIT_OPTIONAL_LOCKS=0") != env.end(), m == Mode::Read);
        EXPECT_EQ(std::find(env.begin(), env.end(), "GIT_EDITOR=true") != env.end(), m == Mode::Write);
    }
}

TEST_F(Parse_Test, ErrorText) {
    struct Case {
        std::string_view err, out, start_error, want;
    };
    const Case cases[] = {
        {"", "", "could not start process", "could not start process"},
        {"error: first\r\nfatal: second\r\n", "", "", "error: first"},
        {"hint: a\nhint: b\n", "output text\n", "", "git failed"},
        {"  \n\t", "  \n  from stdout  \n", "", "from stdout"},
        {"\n\nhint: x\n  fatal: real  \n", "", "", "fatal: real"},
        {"", "", "", "git failed"},
        {"fatal: unable to access 'https://me:s3cret@host/r.git/': 403\n", "", "", "fatal: unable to access "
                                                                                   "'https://me:***@host/r.git/': 403"},
        {"fatal: credential url cannot be parsed: https://me:TOP\nSECRET@host/r.git\n", "", "",
         "fatal: credential url cannot be parsed: https://me:***@host/r.git"},
    };
    for (const Case& c : cases) {
        Process_Result r;
        r.stderr = c.err;
        r.stdout = c.out;
        r.error = c.start_error;
        EXPECT_EQ(error_text(r, mem()), c.want) << c.err;
    }
}

}  // namespace
}  // namespace brenvik
