// Reference records: name, id, peeled id, upstream, tracking, HEAD marker and
// symbolic target, each field ended by a NUL. A ref's name cannot hold a line
// feed, but its upstream is made from the branch's settings, which can: so a
// record ends at its seventh NUL, not at a line feed.
#include "git/parse_refs.h"

#include <algorithm>
#include <limits>

#include "core/arena.h"
#include "git/scan.h"

namespace brenvik {
namespace {

i32 _count(std::string_view text) {
    return i32(std::clamp<i64>(scan::int_or_zero(text), 0, std::numeric_limits<i32>::max()));
}

void _tracking(Ref_Entry& r, std::string_view track) {
    if (track == "gone") {
        r.gone = true;
        return;
    }
    while (!track.empty()) {
        usize sep = track.find(", ");
        std::string_view part = track.substr(0, sep);
        track = sep == std::string_view::npos ? std::string_view{} : track.substr(sep + 2);
        if (part.starts_with("ahead ")) r.ahead = _count(part.substr(6));
        else if (part.starts_with("behind ")) r.behind = _count(part.substr(7));
    }
}

Ref_Kind _kind(std::string_view name) {
    if (name.starts_with("refs/heads/")) return Ref_Kind::Branch;
    if (name.starts_with("refs/remotes/")) return Ref_Kind::Remote;
    if (name.starts_with("refs/tags/")) return Ref_Kind::Tag;
    if (name == "refs/stash") return Ref_Kind::Stash;
    return Ref_Kind::Other;
}

}  // namespace

std::string_view ref_short_name(std::string_view name) {
    switch (_kind(name)) {
        case Ref_Kind::Branch: return name.substr(11);
        case Ref_Kind::Remote: return name.substr(13);
        case Ref_Kind::Tag: return name.substr(10);
        case Ref_Kind::Stash: return "stash";
        case Ref_Kind::Other: break;
    }
    return name;
}

namespace {

// The next whole record of `rest` (consumed), its fields views into it;
// false when what is left is no whole record.
bool _next_record(std::string_view* rest, std::string_view (&f)[7]) {
    std::string_view r = *rest;
    for (int found = 0; found < 7; ++found) {
        const usize nul = r.find('\0');
        if (nul == std::string_view::npos) return false;
        f[found] = r.substr(0, nul);
        r.remove_prefix(nul + 1);
    }
    *rest = r;
    // The line feed that git ends each record with begins the next one.
    while (f[0].starts_with('\n')) f[0].remove_prefix(1);
    return true;
}

// The ref of one record, its texts views into it; false for a record
// without an id.
bool _ref_of(const std::string_view (&f)[7], Ref_Entry& r) {
    r = Ref_Entry{};
    r.name = f[0];
    r.kind = _kind(r.name);
    r.short_name = ref_short_name(r.name);
    Parsed_Oid id = parse_oid(f[1]);
    if (!id.ok) return false;
    r.id = id.id;
    Parsed_Oid peeled = parse_oid(f[2]);
    r.target = peeled.ok ? peeled.id : r.id;
    r.upstream = f[3];
    _tracking(r, f[4]);
    r.is_head = f[5] == "*";
    r.symref = f[6];
    return true;
}

// Takes the whole records at the start of `text` into the stream; returns
// the bytes taken.
usize _stream_records(Refs_Stream& s, std::string_view text) {
    std::string_view rest = text;
    std::string_view f[7];
    while (_next_record(&rest, f)) {
        Ref_Entry r;
        if (!_ref_of(f, r)) continue;
        r.name = arena_copy(s.names, r.name);
        r.short_name = ref_short_name(r.name);
        r.upstream = arena_copy(s.texts, r.upstream);
        r.symref = arena_copy(s.texts, r.symref);
        s.refs->push_back(r);
    }
    return text.size() - rest.size();
}

}  // namespace

std::pmr::vector<Ref_Entry> parse_refs(std::string_view output, std::pmr::memory_resource* mem) {
    std::pmr::vector<Ref_Entry> refs(mem);
    // Room for every record at once: in an arena, each step of a growing
    // list would stay behind it, twice the list's size with many refs.
    refs.reserve(usize(std::count(output.begin(), output.end(), '\0')) / 7);
    std::string_view rest = output;
    std::string_view f[7];
    while (_next_record(&rest, f)) {  // stops at the end, or a last record cut short
        Ref_Entry r;
        if (_ref_of(f, r)) refs.push_back(r);
    }
    return refs;
}

void refs_stream_chunk(Refs_Stream& s, std::string_view chunk) {
    if (s.pending.empty()) {
        // Most records lie whole in their chunk: only the one cut by its end
        // is kept for the next.
        const usize taken = _stream_records(s, chunk);
        s.pending.assign(chunk.substr(taken));
        return;
    }
    s.pending.append(chunk);
    s.pending.erase(0, _stream_records(s, s.pending));
}

}  // namespace brenvik
