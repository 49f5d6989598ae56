// The patch builder for partial staging: a unified patch of one file holding
// only the selected added and deleted lines. Unselected changes become context
// or vanish, depending on the direction, so the patch applies to the side it
// is meant for (the index when staging, the index or work tree in reverse).
#include <algorithm>
#include <vector>

#include "core/arena.h"
#include "core/format.h"
#include "git/diff.h"

namespace brenvik {
namespace {

bool _selected(const Line_Selection& sel, usize hunk, usize line) {
    return hunk < sel.size() && line < sel[hunk].size() && sel[hunk][line];
}

bool _needs_quote(std::string_view path) {
    for (char ch : path) {
        u8 c = static_cast<u8>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return true;
    }
    return false;
}

// A side of the file header: "a/name", or git's C-quoted form when the name
// holds control bytes, '"' or '\', which git apply would otherwise misread.
void _put_name(std::string& out, std::string_view side, std::string_view path) {
    if (!_needs_quote(path)) {
        out += side;
        out += path;
        return;
    }
    out += '"';
    out += side;
    for (char ch : path) {
        u8 c = static_cast<u8>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char oct[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7))};
                    out.append(oct, 4);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void _put_side_line(std::string& out, std::string_view marker, std::string_view side, std::string_view path) {
    out += marker;
    _put_name(out, side, path);
    out += '\n';
}

void _line(std::string& out, char prefix, std::string_view text) {
    out += prefix;
    out += text;
    out += '\n';
}

// One line of a patch hunk before it is written: on the old side only ('-'),
// the new side only ('+') or both (' '). `marker` is the "no newline" line
// that followed it in the diff (empty when it ended with a line feed).
struct Patch_Line {
    char side = ' ';
    std::string_view text;
    std::string_view marker;
};

struct Hunk_Counts {
    i64 old_n = 0;
    i64 new_n = 0;
};

// The body of one hunk of the patch. The side the patch is applied to (old
// forward, new in reverse) keeps every line: its unselected changes become
// context. Unselected changes of the other side are left out.
//
// Only the last line of a side may lack its line feed. A line that lacked
// it in the diff keeps lacking it only where it is still the last line;
// where it is last on one side but not the other, it is written as a change
// that gives or takes the line feed; where it is last on neither, it gets
// its line feed, so two lines are never joined. The same rule serves
// staging, unstaging and discarding.
Hunk_Counts _hunk_body(std::string& body, const Diff_Hunk& h, const Line_Selection& sel, usize hi, bool reverse,
                       std::vector<Patch_Line>& lines) {
    lines.clear();
    const Line_Kind base_kind = reverse ? Line_Kind::Add : Line_Kind::Del;
    for (usize li = 0; li < h.lines.size(); ++li) {
        const Diff_Line& l = h.lines[li];
        if (l.kind == Line_Kind::No_Newline) continue;
        std::string_view marker;
        if (li + 1 < h.lines.size() && h.lines[li + 1].kind == Line_Kind::No_Newline) marker = h.lines[li + 1].text;
        char side = ' ';
        if (l.kind != Line_Kind::Context) {
            if (_selected(sel, hi, li)) side = l.kind == Line_Kind::Add ? '+' : '-';
            else if (l.kind != base_kind) continue;
        }
        lines.push_back(Patch_Line{side, l.text, marker});
    }
    usize last_old = lines.size(), last_new = lines.size();
    for (usize i = 0; i < lines.size(); ++i) {
        if (lines[i].side != '+') last_old = i;
        if (lines[i].side != '-') last_new = i;
    }
    Hunk_Counts n;
    auto put = [&](char prefix, const Patch_Line& l, bool ends) {
        _line(body, prefix, l.text);
        if (ends) {
            body += l.marker;
            body += '\n';
        }
        n.old_n += prefix != '+';
        n.new_n += prefix != '-';
    };
    for (usize i = 0; i < lines.size(); ++i) {
        const Patch_Line& l = lines[i];
        bool no_nl = !l.marker.empty();
        bool ends_old = no_nl && i == last_old && l.side != '+';
        bool ends_new = no_nl && i == last_new && l.side != '-';
        if (l.side != ' ') {
            put(l.side, l, ends_old || ends_new);
        } else if (ends_old == ends_new) {
            put(' ', l, ends_old);
        } else {
            put('-', l, ends_old);
            put('+', l, ends_new);
        }
    }
    return n;
}

void _mode_line(std::string& out, std::string_view label, std::string_view mode) {
    out += label;
    out += mode;
    out += '\n';
}

// `in_place`: the patch edits a file that exists on both sides even though
// the diff adds or deletes it (some lines of a new file unstaged or
// discarded, some lines of a deletion staged), so it takes ordinary headers.
// A change of mode belongs to the file as a whole: only a patch of every
// changed line (`whole`) carries it.
void _file_header(std::string& out, const Diff_File& f, std::string_view a_name, std::string_view b_name,
                  bool in_place, bool whole) {
    out += "diff --git ";
    _put_name(out, "a/", a_name);
    out += ' ';
    _put_name(out, "b/", b_name);
    out += '\n';
    if (in_place) {
        _put_side_line(out, "--- ", "a/", a_name);
        _put_side_line(out, "+++ ", "b/", b_name);
        return;
    }
    switch (f.status) {
        case Diff_Status::Added:
            if (!f.new_mode.empty()) _mode_line(out, "new file mode ", f.new_mode);
            out += "--- /dev/null\n";
            _put_side_line(out, "+++ ", "b/", b_name);
            break;
        case Diff_Status::Deleted:
            if (!f.old_mode.empty()) _mode_line(out, "deleted file mode ", f.old_mode);
            _put_side_line(out, "--- ", "a/", a_name);
            out += "+++ /dev/null\n";
            break;
        default:
            if (whole && !f.old_mode.empty() && !f.new_mode.empty() && f.old_mode != f.new_mode) {
                _mode_line(out, "old mode ", f.old_mode);
                _mode_line(out, "new mode ", f.new_mode);
            }
            _put_side_line(out, "--- ", "a/", a_name);
            _put_side_line(out, "+++ ", "b/", b_name);
            break;
    }
}

}  // namespace

Line_Selection select_hunk(const Diff_File& file, i64 hunk, std::pmr::memory_resource* mem) {
    i64 count = hunk >= 0 && hunk < static_cast<i64>(file.hunks.size())
                    ? static_cast<i64>(file.hunks[static_cast<usize>(hunk)].lines.size())
                    : 0;
    return select_lines(file, hunk, 0, count - 1, mem);
}

Line_Selection select_lines(const Diff_File& file, i64 hunk, i64 first, i64 last, std::pmr::memory_resource* mem) {
    Line_Selection sel(mem);
    sel.resize(file.hunks.size(), std::pmr::vector<bool>(mem));
    if (hunk < 0 || hunk >= static_cast<i64>(file.hunks.size())) return sel;
    const Diff_Hunk& h = file.hunks[static_cast<usize>(hunk)];
    std::pmr::vector<bool>& marks = sel[static_cast<usize>(hunk)];
    marks.assign(h.lines.size(), false);
    i64 from = std::max<i64>(first, 0);
    i64 to = std::min<i64>(last, static_cast<i64>(h.lines.size()) - 1);
    for (i64 i = from; i <= to; ++i) {
        Line_Kind k = h.lines[static_cast<usize>(i)].kind;
        if (k == Line_Kind::Add || k == Line_Kind::Del) marks[static_cast<usize>(i)] = true;
    }
    return sel;
}

std::string_view build_patch(const Diff_File& file, const Line_Selection& selection, bool reverse,
                             std::pmr::memory_resource* mem) {
    std::string_view a_name = file.old_path.empty() ? file.new_path : file.old_path;
    std::string_view b_name = file.new_path.empty() ? file.old_path : file.new_path;
    // A reverse patch of a renamed or copied file names the file where it
    // stands now: with both names, git would also undo the rename, so
    // unstaging one line would unstage the whole rename.
    if (reverse && (file.status == Diff_Status::Renamed || file.status == Diff_Status::Copied) &&
        !file.new_path.empty())
        a_name = b_name = file.new_path;
    // Every changed line selected: the patch may add or delete the whole file.
    bool whole = true;
    for (usize hi = 0; hi < file.hunks.size() && whole; ++hi)
        for (usize li = 0; li < file.hunks[hi].lines.size() && whole; ++li) {
            Line_Kind k = file.hunks[hi].lines[li].kind;
            if ((k == Line_Kind::Add || k == Line_Kind::Del) && !_selected(selection, hi, li)) whole = false;
        }
    bool in_place = !whole && ((file.status == Diff_Status::Added && reverse) ||
                               (file.status == Diff_Status::Deleted && !reverse));
    // Built on the heap and copied once, so the arena holds only the result.
    std::string out;
    std::string body;
    std::vector<Patch_Line> lines;
    bool header_written = false;
    i64 delta = 0;  // lines the taken hunks added to the other side so far

    for (usize hi = 0; hi < file.hunks.size(); ++hi) {
        const Diff_Hunk& h = file.hunks[hi];
        bool any = false;
        for (usize li = 0; li < h.lines.size() && !any; ++li) {
            Line_Kind k = h.lines[li].kind;
            any = (k == Line_Kind::Add || k == Line_Kind::Del) && _selected(selection, hi, li);
        }
        if (!any) continue;
        if (!header_written) {
            _file_header(out, file, a_name, b_name, in_place, whole);
            header_written = true;
        }

        body.clear();
        Hunk_Counts n = _hunk_body(body, h, selection, hi, reverse, lines);
        // The side the patch is applied to keeps its own line numbers; the
        // other side starts where the hunks taken before this one moved it.
        // git applies hunks one after another and searches from that line,
        // so a start carried over from the diff (which counts changes left
        // out of the patch) could land on an identical block elsewhere.
        i64 base_start = reverse ? h.new_start : h.old_start;
        i64 base_count = reverse ? h.new_count : h.old_count;
        i64 first = std::max<i64>(base_count > 0 ? base_start : base_start + 1, 1);
        i64 other_first = std::max<i64>(first + delta, 1);
        i64 base_n = reverse ? n.new_n : n.old_n;
        i64 other_n = reverse ? n.old_n : n.new_n;
        delta += other_n - base_n;
        // A side without lines names the line before the hunk (0: the start
        // of the file).
        i64 base_at = base_n > 0 ? first : first - 1;
        i64 other_at = other_n > 0 ? other_first : other_first - 1;
        i64 old_start = reverse ? other_at : base_at;
        i64 new_start = reverse ? base_at : other_at;
        const Fmt_Arg args[] = {old_start, n.old_n, new_start, n.new_n};
        format_append(out, "@@ -%d,%d +%d,%d @@\n", args);
        out += body;
    }
    return arena_copy(mem, out);
}

}  // namespace brenvik
