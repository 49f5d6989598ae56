// Partial patches through the real git, applied the way the local-changes
// view applies them: forward to the index to stage, in reverse to the index to
// unstage and in reverse to the work tree to discard. Small fixtures pin the
// rule for lines without a final line feed and the start lines of hunks among
// identical blocks; a differential run over a generated history checks random
// selections against a model that works from the file texts alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "git/cmd.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::Git_Repo;
using testkit::shq;

enum class Dir : u8 { Stage, Unstage, Discard };
const char* dir_name(Dir d) { return d == Dir::Stage ? "stage" : d == Dir::Unstage ? "unstage" : "discard"; }

struct Patch_Git_Test : ::testing::Test {
    Arena_Ptr arena = arena_new();
    std::pmr::memory_resource* mem() { return arena.get(); }

    Op_Result apply(const Repo& repo, std::string_view patch, Dir dir) {
        std::vector<std::string_view> args = {"apply", "--recount", "--whitespace=nowarn"};
        if (dir != Dir::Discard) args.push_back("--cached");
        if (dir != Dir::Stage) args.push_back("--reverse");
        args.push_back("-");
        return _op(repo, args, patch, mem());
    }

    // A repository in which `f` goes from `base` to `changed` on the side
    // `dir` works on: the index against the work tree to stage and discard,
    // HEAD against the index to unstage. The diff of `f` goes to `pick`,
    // whose selection is applied; the result is the text of `f` where the
    // patch went.
    std::string partial(std::string_view base, std::string_view changed, Dir dir,
                        const std::function<Line_Selection(const Diff_File&)>& pick) {
        Git_Repo r;
        r.commit_file("f", base, "base");
        r.write("f", changed);
        if (dir == Dir::Unstage) r.git("add f");
        Repo repo = open(r.path(), mem()).repo;
        Diff_Load d = load_worktree_diff(repo, "f", dir == Dir::Unstage, mem());
        EXPECT_TRUE(d.ok) << d.error;
        if (d.files.size() != 1) {
            ADD_FAILURE() << "no diff";
            return {};
        }
        std::string_view patch = build_patch(d.files[0], pick(d.files[0]), dir != Dir::Stage, mem());
        Op_Result a = apply(repo, patch, dir);
        EXPECT_TRUE(a.ok) << a.error << "\n" << patch;
        return dir == Dir::Discard ? r.read("f") : r.git("cat-file blob :f");
    }
};

// The changed lines named like "-a" or "+b", over all hunks.
Line_Selection select_texts(const Diff_File& f, std::initializer_list<std::string_view> picks,
                            std::pmr::memory_resource* mem) {
    Line_Selection sel(mem);
    sel.resize(f.hunks.size());
    for (usize h = 0; h < f.hunks.size(); ++h) {
        const auto& lines = f.hunks[h].lines;
        sel[h].assign(lines.size(), false);
        for (usize i = 0; i < lines.size(); ++i) {
            char prefix = lines[i].kind == Line_Kind::Add ? '+' : lines[i].kind == Line_Kind::Del ? '-' : 0;
            for (std::string_view p : picks)
                if (prefix && p[0] == prefix && p.substr(1) == lines[i].text) sel[h][i] = true;
        }
    }
    return sel;
}

TEST_F(Patch_Git_Test, ALineWithoutLineFeedIsNeverJoinedToTheNext) {
    struct Case {
        std::string_view base, changed;
        Dir dir;
        std::initializer_list<std::string_view> picks;
        std::string_view want;
    };
    const Case cases[] = {
        // "a" replaced by "b", neither ending in a line feed.
        {"a", "b", Dir::Discard, {"-a"}, "a\nb"},
        {"a", "b", Dir::Discard, {"+b"}, ""},
        {"a", "b", Dir::Unstage, {"-a"}, "a\nb"},
        {"a", "b", Dir::Stage, {"+b"}, "a\nb"},
        {"a", "b", Dir::Stage, {"-a"}, ""},
        // A last line that gains its line feed, then a new line after it:
        // with "z" staying, "y" must keep its line feed.
        {"x\ny", "x\ny\nz\n", Dir::Unstage, {"-y", "+y"}, "x\ny\nz\n"},
        {"x\ny", "x\ny\nz\n", Dir::Discard, {"-y", "+y"}, "x\ny\nz\n"},
        {"x\ny", "x\ny\nz\n", Dir::Unstage, {"+z"}, "x\ny\n"},
        {"x\ny", "x\ny\nz\n", Dir::Stage, {"+z"}, "x\ny\nz\n"},
        {"x\ny", "x\ny\nz\n", Dir::Stage, {"-y", "+y"}, "x\ny\n"},
        // The other way round: a last line that loses its line feed.
        {"x\ny\nz\n", "x\ny", Dir::Unstage, {"-y", "+y"}, "x\ny\n"},
        {"x\ny\nz\n", "x\ny", Dir::Discard, {"-y", "+y"}, "x\ny\n"},
        {"x\ny\nz\n", "x\ny", Dir::Stage, {"-z"}, "x\ny\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << dir_name(c.dir) << " " << testing::PrintToString(c.base) << " -> "
                                        << testing::PrintToString(c.changed));
        std::string got =
            partial(c.base, c.changed, c.dir, [&](const Diff_File& f) { return select_texts(f, c.picks, mem()); });
        EXPECT_EQ(got, c.want);
    }
}

// Three identical blocks after ten lines that go away: the middle block's
// hunk alone must edit the middle block, although git searches from the
// start line it is given and takes the nearest identical text.
TEST_F(Patch_Git_Test, AHunkAmongIdenticalBlocksEditsItsOwnBlock) {
    auto block = [](std::string_view flag) {
        return "- name: build\n  run: make\n  with:\n    flag: " + std::string(flag) + "\n  env:\n    A: 1\n  shell: bash\n";
    };
    auto file = [&](bool gone, std::string_view b1, std::string_view b2, std::string_view b3) {
        std::string s;
        if (!gone)
            for (int i = 1; i <= 10; ++i) s += "drop " + std::to_string(i) + "\n";
        s += "top 1\ntop 2\ntop 3\ntop 4\ntop 5\n";
        return s + block(b1) + "sep 1\n" + block(b2) + "sep 2\n" + block(b3) + "end\n";
    };
    const std::string base = file(false, "on", "on", "on");
    const std::string changed = file(true, "off", "off", "off");
    auto middle = [&](const Diff_File& f) {
        EXPECT_EQ(f.hunks.size(), 4u);
        return select_hunk(f, 2, mem());
    };
    EXPECT_EQ(partial(base, changed, Dir::Stage, middle), file(false, "on", "off", "on"));
    EXPECT_EQ(partial(base, changed, Dir::Unstage, middle), file(true, "off", "on", "off"));
    EXPECT_EQ(partial(base, changed, Dir::Discard, middle), file(true, "off", "on", "off"));
}

// ---------------------------------------------------------------------------
// Differential run over a generated history.

struct File_State {
    std::string text;
    bool exec = false;
};
using Snapshot = std::map<std::string, File_State>;

// Lines with their line feeds; the last may have none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        usize nl = text.find('\n');
        usize n = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

bool selected(const Line_Selection& sel, usize h, usize i) { return h < sel.size() && i < sel[h].size() && sel[h][i]; }

bool whole(const Diff_File& f, const Line_Selection& sel) {
    for (usize h = 0; h < f.hunks.size(); ++h)
        for (usize i = 0; i < f.hunks[h].lines.size(); ++i) {
            Line_Kind k = f.hunks[h].lines[i].kind;
            if ((k == Line_Kind::Add || k == Line_Kind::Del) && !selected(sel, h, i)) return false;
        }
    return true;
}

// The text a partial patch should leave, from the two file texts: the base
// side (old forward, new in reverse) with the selected changes made, where a
// change is a line of the other side put in or a line of the base side taken
// out. Every line but the last ends with a line feed; the last ends as it
// did where it came from.
std::string model(const Diff_File& f, const Line_Selection& sel, std::string_view old_text, std::string_view new_text,
                  bool reverse) {
    std::vector<std::string_view> a = split_lines(old_text), b = split_lines(new_text);
    const std::vector<std::string_view>& base = reverse ? b : a;
    const Line_Kind base_kind = reverse ? Line_Kind::Add : Line_Kind::Del;
    std::vector<std::string_view> out;
    usize next = 0;  // index into the base side
    auto text_of = [](std::string_view line) { return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line; };
    for (usize h = 0; h < f.hunks.size(); ++h) {
        const Diff_Hunk& hunk = f.hunks[h];
        i64 start = reverse ? hunk.new_start : hunk.old_start;
        i64 count = reverse ? hunk.new_count : hunk.old_count;
        usize first = static_cast<usize>(count > 0 ? start - 1 : start);
        while (next < first && next < base.size()) out.push_back(base[next++]);
        for (usize i = 0; i < hunk.lines.size(); ++i) {
            const Diff_Line& l = hunk.lines[i];
            if (l.kind == Line_Kind::No_Newline) continue;
            if (l.kind == Line_Kind::Context || l.kind == base_kind) {
                EXPECT_LT(next, base.size());
                if (next >= base.size()) return {};
                EXPECT_EQ(text_of(base[next]), l.text);
                if (l.kind == Line_Kind::Context || !selected(sel, h, i)) out.push_back(base[next]);
                ++next;
            } else if (selected(sel, h, i)) {
                const std::vector<std::string_view>& other = reverse ? a : b;
                usize at = static_cast<usize>((reverse ? l.old_no : l.new_no) - 1);
                EXPECT_LT(at, other.size());
                if (at >= other.size()) return {};
                EXPECT_EQ(text_of(other[at]), l.text);
                out.push_back(other[at]);
            }
        }
    }
    while (next < base.size()) out.push_back(base[next++]);
    std::string s;
    for (usize i = 0; i < out.size(); ++i) {
        s += out[i];
        if (i + 1 < out.size() && !out[i].ends_with('\n')) s += '\n';
    }
    return s;
}

// Generated content: short lines that repeat, a seven-line block that is
// copied around and edited alike in several places, carriage returns,
// trailing blanks, files that lose or gain their final line feed, change
// mode, appear and disappear.
struct History_Gen {
    std::mt19937 rng;
    explicit History_Gen(u32 seed) : rng(seed) {}

    usize below(usize n) { return n ? static_cast<usize>(rng() % n) : 0; }
    bool chance(u32 percent) { return rng() % 100 < percent; }

    static constexpr std::string_view kWords[] = {"alpha", "beta", "gamma", "", "}", "{", "  return 0;",
                                                  "x = 1;", "tab\there", "trailing ", "crlf\r", "beta"};
    static constexpr std::string_view kBlock[] = {"- name: build", "  run: make", "  with:", "    flag: on",
                                                  "  env:", "    A: 1", "  shell: bash"};

    struct Text {
        std::vector<std::string> lines;
        bool final_nl = true;
    };

    static Text parse(const std::string& s) {
        Text t;
        for (std::string_view l : split_lines(s)) t.lines.emplace_back(l.ends_with('\n') ? l.substr(0, l.size() - 1) : l);
        t.final_nl = s.empty() || s.back() == '\n';
        return t;
    }
    static std::string render(const Text& t) {
        std::string s;
        for (usize i = 0; i < t.lines.size(); ++i) {
            s += t.lines[i];
            if (i + 1 < t.lines.size() || t.final_nl) s += '\n';
        }
        return s;
    }

    std::string fresh() {
        Text t;
        usize n = 4 + below(20);
        for (usize i = 0; i < n; ++i) {
            if (chance(20)) t.lines.insert(t.lines.end(), std::begin(kBlock), std::end(kBlock));
            else t.lines.emplace_back(kWords[below(std::size(kWords))]);
        }
        t.final_nl = !chance(25);
        return render(t);
    }

    std::string mutate(const std::string& text) {
        Text t = parse(text);
        usize edits = 1 + below(4);
        for (usize e = 0; e < edits; ++e) {
            usize at = below(t.lines.size() + 1);
            switch (below(6)) {
                case 0: t.lines.insert(t.lines.begin() + at, std::begin(kBlock), std::end(kBlock)); break;
                case 1: {
                    usize n = std::min(1 + below(12), t.lines.size() - std::min(at, t.lines.size()));
                    t.lines.erase(t.lines.begin() + at, t.lines.begin() + at + n);
                    break;
                }
                case 2:
                    if (at < t.lines.size()) t.lines[at] = kWords[below(std::size(kWords))];
                    break;
                case 3:
                    for (usize n = 1 + below(3); n > 0; --n) t.lines.insert(t.lines.begin() + at, std::string(kWords[below(std::size(kWords))]));
                    break;
                case 4: t.final_nl = !t.final_nl; break;
                case 5: {
                    // The same edit in every copy of the block, or in one.
                    bool all = chance(60);
                    std::string to = chance(50) ? "    flag: off" : "    flag: on";
                    for (std::string& l : t.lines)
                        if (l.starts_with("    flag:")) {
                            l = to;
                            if (!all && chance(50)) break;
                        }
                    break;
                }
            }
        }
        return render(t);
    }

    Snapshot next(const Snapshot& s, int serial) {
        Snapshot n = s;
        bool changed = false;
        for (auto& [path, st] : n) {
            if (!chance(60)) continue;
            st.text = mutate(st.text);
            if (chance(10)) st.exec = !st.exec;
            changed = true;
        }
        if (n.size() > 2 && chance(10)) {
            auto it = n.begin();
            std::advance(it, static_cast<long>(below(n.size())));
            n.erase(it);
            changed = true;
        }
        if (chance(15) || !changed) n["new" + std::to_string(serial) + ".txt"] = File_State{fresh(), chance(20)};
        return n;
    }
};

// A whole history in one git run.
void import_history(const Git_Repo& r, const std::vector<Snapshot>& history) {
    std::string stream;
    auto data = [&](std::string_view bytes) {
        stream += "data " + std::to_string(bytes.size()) + "\n";
        stream += bytes;
        stream += "\n";
    };
    for (usize c = 0; c < history.size(); ++c) {
        stream += "commit refs/heads/main\nmark :" + std::to_string(c + 1) +
                  "\ncommitter T <t@example.invalid> " + std::to_string(1700000000 + c) + " +0000\n";
        data("c" + std::to_string(c));
        if (c > 0) stream += "from :" + std::to_string(c) + "\n";
        stream += "deleteall\n";
        for (const auto& [path, st] : history[c]) {
            stream += std::string("M ") + (st.exec ? "100755" : "100644") + " inline " + path + "\n";
            data(st.text);
        }
    }
    testkit::write_file(r.join(".git/history.fi"), stream);
    r.git("fast-import --quiet < .git/history.fi");
}

struct Index_Entry {
    bool present = false;
    bool exec = false;
    std::string text;
};

// The index entries of `paths`: two git runs for all of them.
std::map<std::string, Index_Entry> read_index(const Repo& repo, const std::vector<std::string>& paths,
                                              std::pmr::memory_resource* mem) {
    std::map<std::string, Index_Entry> out;
    const std::string_view ls[] = {"ls-files", "-s", "-z"};
    std::string_view rest = git_run(repo, Mode::Read, ls, mem).stdout;
    while (!rest.empty()) {
        usize z = rest.find('\0');
        std::string_view rec = rest.substr(0, z);
        rest.remove_prefix(z == std::string_view::npos ? rest.size() : z + 1);
        usize tab = rec.find('\t');
        Index_Entry& e = out[std::string(rec.substr(tab + 1))];
        e.present = true;
        e.exec = rec.starts_with("100755");
    }
    std::string names;
    for (const std::string& p : paths)
        if (out[p].present) names += ":" + p + "\n";
    const std::string_view cat[] = {"cat-file", "--batch"};
    Git_Run_Options o;
    o.stdin = names;
    std::string_view blobs = git_run(repo, Mode::Read, cat, mem, o).stdout;
    for (const std::string& p : paths) {
        if (!out[p].present) continue;
        usize nl = blobs.find('\n');
        std::string_view head = blobs.substr(0, nl);
        usize size = std::stoul(std::string(head.substr(head.rfind(' ') + 1)));
        out[p].text = std::string(blobs.substr(nl + 1, size));
        blobs.remove_prefix(nl + 1 + size + 1);
    }
    return out;
}

Index_Entry read_work(const std::string& path) {
    Index_Entry e;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return e;
    e.present = true;
    e.exec = (st.st_mode & S_IXUSR) != 0;
    e.text = testkit::read_file(path);
    return e;
}

// What one applied selection should leave behind.
struct Expectation {
    std::string path;
    Dir dir;
    bool present = true;
    bool exec = false;
    std::string text;
    std::string patch;
};

TEST_F(Patch_Git_Test, RandomSelectionsAgreeWithAModelOverAGeneratedHistory) {
    constexpr u32 kSeed = 20240611;
    constexpr int kCommits = 30;
    History_Gen gen(kSeed);
    std::vector<Snapshot> history;
    history.push_back(Snapshot{{"a.txt", {gen.fresh(), false}}, {"b.yml", {gen.fresh(), false}},
                               {"c.txt", {gen.fresh(), true}}});
    for (int c = 1; c < kCommits; ++c) history.push_back(gen.next(history.back(), c));
    Git_Repo r;
    import_history(r, history);
    Repo repo = open(r.path(), mem()).repo;
    std::vector<std::string> ids;
    std::string list = r.git("rev-list --reverse main");
    for (std::string_view id : split_lines(list)) ids.emplace_back(id.substr(0, id.size() - 1));
    ASSERT_EQ(ids.size(), static_cast<usize>(kCommits));
    std::mt19937 pick_rng(kSeed + 1);

    auto random_selection = [&](const Diff_File& f) {
        usize hunk = pick_rng() % f.hunks.size();
        switch (pick_rng() % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // A range of lines in one hunk, as the diff view selects them.
                i64 n = static_cast<i64>(f.hunks[hunk].lines.size());
                i64 x = static_cast<i64>(pick_rng() % n), y = static_cast<i64>(pick_rng() % n);
                return select_lines(f, static_cast<i64>(hunk), std::min(x, y), std::max(x, y), mem());
            }
            case 4:
            case 5: return select_hunk(f, static_cast<i64>(hunk), mem());
            case 9: {
                Line_Selection all(mem());
                for (usize h = 0; h < f.hunks.size(); ++h) all.push_back(select_hunk(f, static_cast<i64>(h), mem())[h]);
                return all;
            }
            default: {
                // Any lines of any hunks.
                Line_Selection some(mem());
                for (const Diff_Hunk& h : f.hunks) {
                    some.emplace_back();
                    for (const Diff_Line& l : h.lines)
                        some.back().push_back(l.kind != Line_Kind::Context && l.kind != Line_Kind::No_Newline &&
                                              pick_rng() % 2);
                }
                return some;
            }
        }
    };

    int applied = 0;
    for (int c = 1; c < kCommits; ++c) {
        const Snapshot& before = history[static_cast<usize>(c) - 1];
        const Snapshot& after = history[static_cast<usize>(c)];
        std::vector<std::string> paths;
        for (const auto& [p, st] : before)
            if (!after.contains(p) || after.at(p).text != st.text) paths.push_back(p);
        for (const auto& [p, st] : after)
            if (!before.contains(p)) paths.push_back(p);
        std::vector<Expectation> want;

        // One selection of one file's diff, applied; its expected outcome.
        auto try_one = [&](const std::string& path, const Diff_Load& d, Dir dir) {
            ASSERT_TRUE(d.ok) << d.error;
            ASSERT_EQ(d.files.size(), 1u) << path;
            const Diff_File& f = d.files[0];
            if (f.hunks.empty()) return;
            Line_Selection sel = random_selection(f);
            bool reverse = dir != Dir::Stage;
            std::string_view patch = build_patch(f, sel, reverse, mem());
            if (patch.empty()) return;
            Op_Result a = apply(repo, patch, dir);
            ASSERT_TRUE(a.ok) << dir_name(dir) << " " << path << " at commit " << c << ": " << a.error << "\n" << patch;
            ++applied;
            const File_State none;
            const File_State& old_st = before.contains(path) ? before.at(path) : none;
            const File_State& new_st = after.contains(path) ? after.at(path) : none;
            bool all = whole(f, sel);
            Expectation e{path, dir};
            e.patch = patch;
            e.present = !(all && f.status == (reverse ? Diff_Status::Added : Diff_Status::Deleted));
            e.text = model(f, sel, old_st.text, new_st.text, reverse);
            // The mode moves only with every line of the file, or with a
            // file that the patch creates.
            bool had = reverse ? after.contains(path) : before.contains(path);
            const File_State& target = reverse ? new_st : old_st;
            const File_State& other = reverse ? old_st : new_st;
            e.exec = (!had || all) ? other.exec : target.exec;
            want.push_back(e);
        };
        auto check = [&](Dir dir) {
            std::map<std::string, Index_Entry> index;
            if (dir != Dir::Discard) index = read_index(repo, paths, mem());
            for (const Expectation& e : want) {
                if (e.dir != dir) continue;
                Index_Entry got = dir == Dir::Discard ? read_work(r.join(e.path)) : index[e.path];
                SCOPED_TRACE(testing::Message() << dir_name(dir) << " " << e.path << " at commit " << c << "\n"
                                                << e.patch);
                EXPECT_EQ(got.present, e.present);
                if (!got.present || !e.present) continue;
                EXPECT_EQ(got.text, e.text);
                EXPECT_EQ(got.exec, e.exec);
            }
        };

        // HEAD at the parent, index and work tree at the commit: unstage.
        const std::string& id = ids[static_cast<usize>(c)];
        const std::string& parent = ids[static_cast<usize>(c) - 1];
        r.git("reset -q --hard " + id + " && git clean -fdqx && git reset -q --soft " + parent);
        for (const std::string& p : paths) try_one(p, load_worktree_diff(repo, p, true, mem()), Dir::Unstage);
        check(Dir::Unstage);

        // Index at the parent, work tree at the commit: stage and discard,
        // both from the same diff of the work tree.
        r.git("read-tree " + parent);
        for (const std::string& p : paths) {
            Diff_Load d = before.contains(p) ? load_worktree_diff(repo, p, false, mem()) : load_untracked_diff(repo, p, mem());
            try_one(p, d, Dir::Stage);
            try_one(p, d, Dir::Discard);
        }
        check(Dir::Stage);
        check(Dir::Discard);
        if (HasFatalFailure()) return;
    }
    // A generator change that left nothing to apply would pass vacuously.
    EXPECT_GT(applied, 100);
}

}  // namespace
}  // namespace brenvik
