// The diff parser: one pass over the lines of git's diff output, a current
// file and at most one open hunk. Lines, modes and unquoted-free paths are
// views into the input; only arrays and decoded quoted paths are allocated.
#include "git/diff.h"

#include <algorithm>

#include "git/scan.h"

namespace brenvik {

std::string_view to_text(Line_Kind k) {
    switch (k) {
        case Line_Kind::Context: return "Context";
        case Line_Kind::Add: return "Add";
        case Line_Kind::Del: return "Del";
        case Line_Kind::No_Newline: return "No_Newline";
    }
    return "?";
}

std::string_view to_text(Diff_Status s) {
    switch (s) {
        case Diff_Status::Modified: return "Modified";
        case Diff_Status::Added: return "Added";
        case Diff_Status::Deleted: return "Deleted";
        case Diff_Status::Renamed: return "Renamed";
        case Diff_Status::Copied: return "Copied";
        case Diff_Status::Mode_Changed: return "Mode_Changed";
    }
    return "?";
}

namespace {

// A garbage header may claim billions of lines; the room the header asks for
// stays the storage limit, but only this much is reserved up front.
constexpr i64 kLineReserveCap = 1 << 16;

// Position of the closing quote of a quoted text starting at text[0] == '"',
// a backslash escaping the byte after it; npos when there is none.
usize _closing_quote(std::string_view text) {
    for (usize i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

struct Diff_Parser {
    std::pmr::memory_resource* mem;
    std::pmr::vector<Diff_File> files;
    bool has_file = false;

    // The open hunk is the last of the current file's hunks.
    bool hunk_open = false;
    i64 room = 0;
    i64 old_left = 0;
    i64 new_left = 0;
    i64 old_no = 0;
    i64 new_no = 0;
    bool old_ended = false;  // a "no newline" marker closed that side
    bool new_ended = false;

    explicit Diff_Parser(std::pmr::memory_resource* m) : mem(m), files(m) { files.reserve(8); }

    Diff_File& file() { return files.back(); }
    Diff_Hunk& hunk() { return files.back().hunks.back(); }

    // The hunk's lines are already in place; nothing is moved or copied.
    void close_hunk() { hunk_open = false; }

    void finish_file() {
        close_hunk();
        if (!has_file) return;
        Diff_File& f = file();
        i64 added = 0, deleted = 0;
        for (const Diff_Hunk& h : f.hunks)
            for (const Diff_Line& l : h.lines) {
                added += l.kind == Line_Kind::Add;
                deleted += l.kind == Line_Kind::Del;
            }
        f.added = added;
        f.deleted = deleted;
    }

    void new_file(usize hunk_room) {
        finish_file();
        if (files.size() == files.capacity()) files.reserve(std::max<usize>(8, files.capacity() * 2));
        // Records are built with the caller's allocator in place: assigning
        // an arena-backed array to a default-constructed one would keep the
        // heap allocator and leave its memory behind when the arena goes.
        files.push_back(Diff_File{.hunks = std::pmr::vector<Diff_Hunk>(mem)});
        file().hunks.reserve(hunk_room);
        has_file = true;
    }

    void store(Line_Kind kind, std::string_view text, i64 old_n, i64 new_n) {
        auto& lines = hunk().lines;
        if (static_cast<i64>(lines.size()) >= room) return;
        lines.push_back(Diff_Line{kind, text, static_cast<i32>(old_n), static_cast<i32>(new_n)});
    }

    // A "no newline" marker ends the side of the line before it (both for
    // context). git writes at most one per side; further ones, or one with
    // no line before it, would let a patch built from the hunk hold more
    // markers than its header leaves room for, so they are dropped.
    void marker_line(std::string_view line) {
        const auto& lines = hunk().lines;
        if (lines.empty()) return;
        Line_Kind before = lines.back().kind;
        bool old_side = before == Line_Kind::Del || before == Line_Kind::Context;
        bool new_side = before == Line_Kind::Add || before == Line_Kind::Context;
        if (before == Line_Kind::No_Newline || (old_side && old_ended) || (new_side && new_ended)) return;
        old_ended = old_ended || old_side;
        new_ended = new_ended || new_side;
        store(Line_Kind::No_Newline, line, 0, 0);
    }

    void hunk_line(std::string_view line) {
        char c = line.empty() ? ' ' : line[0];
        if (c == '-' || c == '+' || c == ' ') line.remove_prefix(line.empty() ? 0 : 1);
        if (c == '-') {
            ++old_no;
            store(Line_Kind::Del, line, old_no, 0);
            --old_left;
        } else if (c == '+') {
            ++new_no;
            store(Line_Kind::Add, line, 0, new_no);
            --new_left;
        } else {
            ++old_no;
            ++new_no;
            store(Line_Kind::Context, line, old_no, new_no);
            --old_left;
            --new_left;
        }
    }

    // "@@ -R +R @@ H"; false when the header does not read.
    bool open_hunk(std::string_view line, std::string_view rest_of_input) {
        std::string_view body = line.substr(3);
        usize close = body.find(" @@");
        if (close == std::string_view::npos) return false;
        std::string_view r = body.substr(0, close);
        std::string_view h = scan::trim_left_blanks(body.substr(close + 3));
        if (r.size() < 4 || r[0] != '-') return false;
        usize blank = r.find(' ');
        if (blank == std::string_view::npos || blank + 1 >= r.size() || r[blank + 1] != '+') return false;
        Range o = _parse_range(r.substr(1, blank - 1));
        Range n = _parse_range(r.substr(blank + 2));
        if (!o.ok || !n.ok) return false;

        hunk_open = true;
        auto& hunks = file().hunks;
        if (hunks.size() == hunks.capacity()) hunks.reserve(std::max<usize>(8, hunks.capacity() * 2));
        hunks.push_back(Diff_Hunk{o.start, o.count, n.start, n.count, h, std::pmr::vector<Diff_Line>(mem)});
        // Counts are at most 18 digits, so the sum cannot overflow.
        room = o.count + n.count + 2;
        // A hunk line takes at least one byte of the input that follows.
        i64 reserve = std::min({room, kLineReserveCap, static_cast<i64>(rest_of_input.size()) + 2});
        hunk().lines.reserve(static_cast<usize>(reserve));
        old_left = o.count;
        new_left = n.count;
        old_ended = new_ended = false;
        old_no = o.count > 0 ? o.start - 1 : o.start;
        new_no = n.count > 0 ? n.start - 1 : n.start;
        return true;
    }

    // The two paths of a "diff --git " line. Unquoted names with blanks are
    // ambiguous; equal names split in the middle, and the later "---", "+++"
    // and rename lines correct whatever this guesses.
    void git_paths(std::string_view t) {
        std::string_view a, b;
        usize q;
        if (!t.empty() && t[0] == '"') {
            usize end = _closing_quote(t);
            if (end == std::string_view::npos) end = t.size() - 1;
            a = _unquote(t.substr(0, end + 1), mem);
            b = _unquote(scan::trim_left_blanks(t.substr(end + 1)), mem);
        } else if ((q = t.find(" \"b/")) != std::string_view::npos) {
            a = t.substr(0, q);
            b = _unquote(t.substr(q + 1), mem);
        } else if (t.size() >= 5 && (t.size() - 5) % 2 == 0 &&
                   t.substr(2 + (t.size() - 5) / 2, 3) == " b/" &&
                   t.substr(2, (t.size() - 5) / 2) == t.substr(5 + (t.size() - 5) / 2)) {
            // Both sides equal: names with blanks stay whole.
            usize n = (t.size() - 5) / 2;
            a = t.substr(0, 2 + n);
            b = t.substr(3 + n);
        } else if ((q = t.find(" b/")) != std::string_view::npos) {
            a = t.substr(0, q);
            b = t.substr(q + 1);
        } else {
            a = b = t;
        }
        Diff_File& f = file();
        f.old_path = _strip_ab(a);
        f.new_path = _strip_ab(b);
        f.status = Diff_Status::Modified;
    }

    std::string_view side_path(std::string_view rest) {
        if (!rest.empty() && rest[0] == '"') return _unquote(rest, mem);
        while (!rest.empty() && rest.back() == '\t') rest.remove_suffix(1);
        return rest;
    }

    void header_line(std::string_view line, std::string_view rest_of_input) {
        auto after = [&](std::string_view prefix, std::string_view* out) {
            if (!line.starts_with(prefix)) return false;
            *out = line.substr(prefix.size());
            return true;
        };
        std::string_view rest;
        if (after("diff --git ", &rest)) {
            new_file(4);
            git_paths(rest);
            return;
        }
        if (after("diff --cc ", &rest) || after("diff --combined ", &rest)) {
            new_file(1);
            // The path follows the first blank after "diff ".
            std::string_view tail = line.substr(5);
            usize blank = tail.find(' ');
            std::string_view path = _unquote(tail.substr(blank + 1), mem);
            Diff_File& f = file();
            f.old_path = f.new_path = path;
            f.binary = true;
            f.combined = true;
            return;
        }
        if (!has_file) return;
        Diff_File& f = file();
        if (line.starts_with("@@ ")) {
            open_hunk(line, rest_of_input);
        } else if (after("--- ", &rest)) {
            std::string_view p = side_path(rest);
            if (p == "/dev/null") {
                f.old_path = {};
                f.status = Diff_Status::Added;
            } else {
                f.old_path = _strip_ab(p);
            }
        } else if (after("+++ ", &rest)) {
            std::string_view p = side_path(rest);
            if (p == "/dev/null") {
                f.new_path = {};
                f.status = Diff_Status::Deleted;
            } else {
                f.new_path = _strip_ab(p);
            }
        } else if (after("new file mode ", &rest)) {
            f.status = Diff_Status::Added;
            f.new_mode = rest;
            f.old_path = {};
        } else if (after("deleted file mode ", &rest)) {
            f.status = Diff_Status::Deleted;
            f.old_mode = rest;
            f.new_path = {};
        } else if (after("old mode ", &rest)) {
            f.old_mode = rest;
        } else if (after("new mode ", &rest)) {
            f.new_mode = rest;
            if (f.status == Diff_Status::Modified && _mode_changed(f.old_mode, f.new_mode))
                f.status = Diff_Status::Mode_Changed;
        } else if (after("similarity index ", &rest)) {
            if (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
            f.similarity = scan::int_or_zero(rest);
        } else if (after("rename from ", &rest)) {
            f.status = Diff_Status::Renamed;
            f.old_path = _unquote(rest, mem);
        } else if (after("rename to ", &rest)) {
            f.status = Diff_Status::Renamed;
            f.new_path = _unquote(rest, mem);
        } else if (after("copy from ", &rest)) {
            f.status = Diff_Status::Copied;
            f.old_path = _unquote(rest, mem);
        } else if (after("copy to ", &rest)) {
            f.status = Diff_Status::Copied;
            f.new_path = _unquote(rest, mem);
        } else if (line.starts_with("Binary files ") || line.starts_with("GIT binary patch")) {
            f.binary = true;
        } else if ((line.starts_with("index ") && line.ends_with(" 160000")) || line.starts_with("Submodule ")) {
            f.submodule = true;
        }
    }
};

}  // namespace

std::pmr::vector<Diff_File> parse_diff(std::string_view text, std::pmr::memory_resource* mem) {
    Diff_Parser p(mem);
    std::string_view rest = text;
    std::string_view line;
    while (scan::next_line(&rest, &line)) {
        if (p.hunk_open) {
            if (!line.empty() && line[0] == '\\') {
                p.marker_line(line);
                continue;
            }
            if (p.old_left > 0 || p.new_left > 0) {
                p.hunk_line(line);
                continue;
            }
            p.close_hunk();
        }
        p.header_line(line, rest);
    }
    p.finish_file();
    return std::move(p.files);
}

std::string_view _unquote(std::string_view text, std::pmr::memory_resource* mem) {
    if (text.size() < 2 || text[0] != '"') return text;
    usize end = _closing_quote(text);
    if (end == std::string_view::npos) end = text.size() - 1;
    std::string_view body = text.substr(1, end - 1);
    // Decoding never grows the text.
    char* out = static_cast<char*>(mem->allocate(body.size() + 1, 1));
    usize n = 0;
    for (usize i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\' || i + 1 == body.size()) {
            out[n++] = c;
            continue;
        }
        char e = body[++i];
        switch (e) {
            case 'a': out[n++] = '\a'; break;
            case 'b': out[n++] = '\b'; break;
            case 'f': out[n++] = '\f'; break;
            case 'n': out[n++] = '\n'; break;
            case 'r': out[n++] = '\r'; break;
            case 't': out[n++] = '\t'; break;
            case 'v': out[n++] = '\v'; break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned v = 0;
                    usize k = 0;
                    while (k < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
                        v = v * 8 + static_cast<unsigned>(body[i] - '0');
                        ++i;
                        ++k;
                    }
                    --i;
                    out[n++] = static_cast<char>(v & 0xff);
                } else {
                    out[n++] = e;  // '"', '\\' and any other escaped byte
                }
        }
    }
    return {out, n};
}

Range _parse_range(std::string_view text) {
    Range r;
    usize comma = text.find(',');
    if (comma == std::string_view::npos) {
        r.count = 1;
        r.ok = scan::parse_digits(text, &r.start);
        return r;
    }
    r.ok = scan::parse_digits(text.substr(0, comma), &r.start) && scan::parse_digits(text.substr(comma + 1), &r.count);
    return r;
}

std::string_view _strip_ab(std::string_view path) {
    if (path.starts_with("a/") || path.starts_with("b/")) path.remove_prefix(2);
    return path;
}

bool _mode_changed(std::string_view old_mode, std::string_view new_mode) {
    return old_mode.size() >= 2 && new_mode.size() >= 2 && old_mode.substr(0, 2) != new_mode.substr(0, 2);
}

}  // namespace brenvik
