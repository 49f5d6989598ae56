// Porcelain status v2 records (cut at NUL bytes), the natural name order and
// the reference order. Paths are views into git's output: with -z git prints
// them raw, so blanks, tabs, line feeds and any other bytes stay as they are.
#include "git/parse_status.h"

#include "git/parse_misc.h"
#include "git/scan.h"

namespace brenvik {
namespace {

// Turns NUL-cut status output into branch facts plus a list of entries, and supplies the orderings
// for names and refs. The parser walks the records once and branches on the first byte: header
// records fill the result's own fields, tracked changes go through one splitter that differs only
// in its field count, and untracked or ignored paths are cut directly. Names and paths stay views,
// so the output must outlive the result. The ref order builds on the natural comparison; neither
// touches the parser's state.
struct Split_Fields {
    Status_Entry entry;
    bool ok = false;
};

// Fields 0..n-1 each end at a blank; the path is everything after the n-th
// blank, blanks included.
Split_Fields _split_fields(std::string_view line, int n) {
    Split_Fields r;
    usize field_start[3] = {0, 0, 0};
    usize pos = 0;
    for (int i = 0; i < n; ++i) {
        // Callers pass 8, 9 or 10 for `n`, so all three starts get set. For "1 .M N... 100644"
        // they are 0, 2 and 5.
        if (i < 3) field_start[i] = pos;
        usize blank = line.find(' ', pos);
        if (blank == std::string_view::npos) return r;
        pos = blank + 1;
    }
    if (field_start[1] + 2 > line.size()) return r;
    r.entry.x = static_cast<u8>(line[field_start[1]]);
    r.entry.y = static_cast<u8>(line[field_start[1] + 1]);
    r.entry.submodule = line.size() > field_start[2] && line[field_start[2]] == 'S';
    r.entry.path = line.substr(pos);
    // From the submodule field to the last field before the path, as one raw text; the 1 taken off
    // drops the blank in front of the path.
    if (field_start[2] < pos) r.entry.fields = line.substr(field_start[2], pos - 1 - field_start[2]);
    r.ok = true;
    return r;
}

void _branch_header(Status_Parse& s, std::string_view h) {
    std::string_view v;
    auto value = [&](std::string_view prefix) {
        if (!h.starts_with(prefix)) return false;
        v = h.substr(prefix.size());
        return true;
    };
    if (value("branch.oid ")) {
        if (v == "(initial)") {
            s.unborn = true;
        } else {
            s.head_id = parse_oid(v).id;
        }
    } else if (value("branch.head ")) {
        if (v == "(detached)") {
            s.detached = true;
        } else {
            s.head = v;
        }
    } else if (value("branch.upstream ")) {
        s.upstream = v;
    } else if (value("branch.ab ")) {
        // "+2 -5" splits at index 2 and gives ahead 2, behind 5. The minus is only git's marker
        // for behind, so it is dropped to keep the count positive.
        usize blank = v.find(' ');
        if (blank == std::string_view::npos || blank == 0) return;
        std::string_view a = v.substr(0, blank), b = v.substr(blank + 1);
        if (a.starts_with('+')) a.remove_prefix(1);
        if (b.starts_with('-')) b.remove_prefix(1);
        s.ahead = scan::int_or_zero(a);
        s.behind = scan::int_or_zero(b);
        // Tells a branch level with its upstream (0 and 0) from one for which no counts were
        // given.
        s.has_ahead_behind = true;
    } else if (value("stash ")) {
        s.stash_count = scan::int_or_zero(v);
    }
}

bool _is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so the bytes of multi-byte characters stay as they are.
char _fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Status_Parse parse_status(std::string_view output, std::pmr::memory_resource* mem) {
    Status_Parse s{.entries = std::pmr::vector<Status_Entry>(mem)};
    s.entries.reserve(64);
    std::string_view rest = output;
    std::string_view rec;
    while (next_z_record(&rest, &rec)) {
        // With two bytes assured, `rec[0]` and `rec.substr(2)` below are in range.
        if (rec.size() < 2) continue;
        Split_Fields f;
        switch (rec[0]) {
            case '#':
                _branch_header(s, rec.substr(2));
                // `continue` leaves the switch for the next record; only a `break` reaches the
                // push below.
                continue;
            case '1':
                f = _split_fields(rec, 8);
                if (!f.ok) continue;
                f.entry.kind = Status_Kind::Ordinary;
                break;
            case '2': {
                f = _split_fields(rec, 9);
                if (!f.ok) continue;
                // Field 8 is the rename field ("R100"); it ends right before the path.
                std::string_view head = rec.substr(0, static_cast<usize>(f.entry.path.data() - rec.data()) - 1);
                // In "2 R. ... R100 new.txt", `head` ends at "R100", the text after its last blank
                // is the score, and dropping the letter gives 100.
                std::string_view score = head.substr(head.rfind(' ') + 1);
                f.entry.similarity = score.size() > 1 ? scan::int_or_zero(score.substr(1)) : 0;
                std::string_view orig;
                // The old path is a NUL-ended record of its own. It has to be taken here, or the
                // loop would read it as the next status record.
                next_z_record(&rest, &orig);
                f.entry.orig_path = orig;
                f.entry.kind = Status_Kind::Renamed;
                break;
            }
            case 'u':
                f = _split_fields(rec, 10);
                if (!f.ok) continue;
                f.entry.kind = Status_Kind::Unmerged;
                break;
            case '?':
            case '!':
                f.entry.kind = rec[0] == '?' ? Status_Kind::Untracked : Status_Kind::Ignored;
                f.entry.x = f.entry.y = static_cast<u8>(rec[0]);
                f.entry.path = rec.substr(2);
                break;
            default:
                continue;
        }
        s.entries.push_back(f.entry);
    }
    return s;
}

int natural_compare(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    usize i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!_is_digit(a[i]) || !_is_digit(b[j])) {
            u8 x = static_cast<u8>(_fold(a[i])), y = static_cast<u8>(_fold(b[j]));
            if (x != y) return x < y ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        // Both sides stand on a digit: find the ends of the runs, then skip leading zeros, so "01"
        // and "1" both come down to "1".
        usize ie = i, je = j;
        while (ie < a.size() && _is_digit(a[ie])) ++ie;
        while (je < b.size() && _is_digit(b[je])) ++je;
        usize is = i, js = j;
        while (is < ie && a[is] == '0') ++is;
        while (js < je && b[js] == '0') ++js;
        usize la = ie - is, lb = je - js;
        // Without leading zeros the longer run is the larger number: "2" against "10" is decided
        // by 1 < 2 digits. No number is ever built, so long runs cannot overflow.
        if (la != lb) return la < lb ? -1 : 1;
        for (usize k = 0; k < la; ++k)
            if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? -1 : 1;
        i = ie;
        j = je;
    }
    // At least one text is used up here, and the one with bytes left sorts later: "v1" before
    // "v1.2". The sizes are made signed so that the difference can go below zero.
    i64 left = static_cast<i64>(a.size() - i) - static_cast<i64>(b.size() - j);
    return left < 0 ? -1 : left > 0 ? 1 : 0;
}

bool _ref_less(const Ref_Entry& a, const Ref_Entry& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    int c = natural_compare(a.short_name, b.short_name);
    // Tags run backwards, so "v1.10" comes before "v1.9". Both tests are strict: names that
    // compare equal are not less either way, as a sort requires.
    return a.kind == Ref_Kind::Tag ? c > 0 : c < 0;
}

}  // namespace brenvik
