// The patch builder for partial staging: a unified patch of one file holding
// only the selected added and deleted lines. Unselected changes become context
// or vanish, depending on the direction, so the patch applies to the side it
// is meant for (the index when staging, the index or work tree in reverse).
#include <algorithm>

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

// Whether the forward patch would write a line after line `li` of the hunk
// while `li` is followed by the "no newline" marker.
bool _lacks_newline_before_written(const Diff_Hunk& h, const Line_Selection& sel, usize hi, usize li) {
    if (li + 1 >= h.lines.size() || h.lines[li + 1].kind != Line_Kind::No_Newline) return false;
    for (usize j = li + 2; j < h.lines.size(); ++j) {
        Line_Kind k = h.lines[j].kind;
        if (k == Line_Kind::Context || k == Line_Kind::Del || (k == Line_Kind::Add && _selected(sel, hi, j)))
            return true;
    }
    return false;
}

void _line(std::string& out, char prefix, std::string_view text) {
    out += prefix;
    out += text;
    out += '\n';
}

void _mode_line(std::string& out, std::string_view label, std::string_view mode) {
    out += label;
    out += mode;
    out += '\n';
}

// `in_place`: the patch edits a file that exists on both sides even though
// the diff adds or deletes it (some lines of a new file unstaged or
// discarded, some lines of a deletion staged), so it takes ordinary headers.
void _file_header(std::string& out, const Diff_File& f, std::string_view a_name, std::string_view b_name,
                  bool in_place) {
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
            if (!f.old_mode.empty() && !f.new_mode.empty() && f.old_mode != f.new_mode) {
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
    bool header_written = false;

    for (usize hi = 0; hi < file.hunks.size(); ++hi) {
        const Diff_Hunk& h = file.hunks[hi];
        bool any = false;
        for (usize li = 0; li < h.lines.size() && !any; ++li) {
            Line_Kind k = h.lines[li].kind;
            any = (k == Line_Kind::Add || k == Line_Kind::Del) && _selected(selection, hi, li);
        }
        if (!any) continue;
        if (!header_written) {
            _file_header(out, file, a_name, b_name, in_place);
            header_written = true;
        }

        body.clear();
        i64 old_n = 0, new_n = 0;
        bool last_written = false;
        auto as_context = [&](std::string_view text) {
            _line(body, ' ', text);
            ++old_n;
            ++new_n;
        };
        for (usize li = 0; li < h.lines.size(); ++li) {
            const Diff_Line& l = h.lines[li];
            bool sel = _selected(selection, hi, li);
            bool wrote = true;
            switch (l.kind) {
                case Line_Kind::Context:
                    as_context(l.text);
                    break;
                case Line_Kind::Add:
                    if (sel) {
                        _line(body, '+', l.text);
                        ++new_n;
                    } else if (reverse) {
                        as_context(l.text);
                    } else {
                        wrote = false;
                    }
                    break;
                case Line_Kind::Del:
                    if (sel) {
                        _line(body, '-', l.text);
                        ++old_n;
                    } else if (!reverse && _lacks_newline_before_written(h, selection, hi, li)) {
                        // The old file's last line, without a line feed, as
                        // context with added lines after it would join them
                        // onto it; it gets its line feed instead.
                        _line(body, '-', l.text);
                        body += h.lines[li + 1].text;
                        body += '\n';
                        _line(body, '+', l.text);
                        ++old_n;
                        ++new_n;
                        ++li;  // the marker is written
                    } else if (!reverse) {
                        as_context(l.text);
                    } else {
                        wrote = false;
                    }
                    break;
                case Line_Kind::No_Newline:
                    if (last_written) {
                        body += l.text;
                        body += '\n';
                    }
                    // The marker belongs to the line before it; it never
                    // makes a following marker count as written.
                    wrote = last_written;
                    break;
            }
            last_written = wrote;
        }
        // A side with lines starts at line 1 at least; an empty side names
        // the line before it (0 for the start of the file).
        i64 old_start = h.old_start;
        if (old_n == 0 && h.old_start > 0 && h.old_count > 0) --old_start;
        if (old_n > 0 && old_start == 0) old_start = 1;
        i64 new_start = h.new_start;
        if (new_n == 0 && h.new_start > 0 && h.new_count > 0) --new_start;
        if (new_n > 0 && new_start == 0) new_start = 1;
        const Fmt_Arg args[] = {old_start, old_n, new_start, new_n};
        format_append(out, "@@ -%d,%d +%d,%d @@\n", args);
        out += body;
    }
    return arena_copy(mem, out);
}

}  // namespace brenvik
