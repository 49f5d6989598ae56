// Reference records: name, id, peeled id, upstream, tracking, HEAD marker and
// symbolic target, each field ended by a NUL. A ref's name cannot hold a line
// feed, but its upstream is made from the branch's settings, which can: so a
// record ends at its seventh NUL, not at a line feed.
#include "git/parse_refs.h"

#include <algorithm>
#include <limits>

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

std::pmr::vector<Ref_Entry> parse_refs(std::string_view output, std::pmr::memory_resource* mem) {
    std::pmr::vector<Ref_Entry> refs(mem);
    // Room for every record at once: in an arena, each step of a growing
    // list would stay behind it, twice the list's size with many refs.
    refs.reserve(usize(std::count(output.begin(), output.end(), '\0')) / 7);
    std::string_view rest = output;
    while (true) {
        std::string_view f[7];
        int found = 0;
        for (; found < 7; ++found) {
            usize nul = rest.find('\0');
            if (nul == std::string_view::npos) break;
            f[found] = scan::cut(&rest, '\0');
        }
        if (found < 7) break;  // the end, or a last record cut short
        // The line feed that git ends each record with begins the next one.
        while (f[0].starts_with('\n')) f[0].remove_prefix(1);

        Ref_Entry r;
        r.name = f[0];
        r.kind = _kind(r.name);
        r.short_name = ref_short_name(r.name);
        Parsed_Oid id = parse_oid(f[1]);
        if (!id.ok) continue;
        r.id = id.id;
        Parsed_Oid peeled = parse_oid(f[2]);
        r.target = peeled.ok ? peeled.id : r.id;
        r.upstream = f[3];
        _tracking(r, f[4]);
        r.is_head = f[5] == "*";
        r.symref = f[6];
        refs.push_back(r);
    }
    return refs;
}

}  // namespace brenvik
