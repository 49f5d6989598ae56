// Status snapshots: empty set-up, the change signature, the index and trees
// of the refs, and release.
#include "app/repo/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/fnv.h"

namespace brenvik {
namespace {
constexpr u64 kSignatureSeed = 0x14650FB0739D0383ull;
std::atomic<u64> g_serial{0};
}  // namespace

Status_Snapshot* snapshot_make_in(std::pmr::memory_resource* mem, std::pmr::memory_resource* refs_mem) {
    void* at = mem->allocate(sizeof(Status_Snapshot), alignof(Status_Snapshot));
    // Lists are constructed with their allocator: assigning one later would
    // keep the default allocator and copy element by element.
    return new (at) Status_Snapshot{
        .refs = std::pmr::vector<Ref_Entry>(refs_mem ? refs_mem : mem),
        .entries = std::pmr::vector<Status_Entry>(mem),
        .stashes = std::pmr::vector<Stash_Entry>(mem),
        .remotes = std::pmr::vector<Remote_Entry>(mem),
        .unmerged = std::pmr::vector<Unmerged_Entry>(mem),
        .resolved = std::pmr::vector<Unmerged_Entry>(mem),
        .progress = Step_Progress{.conflicts = std::pmr::vector<std::string_view>(mem)},
        .by_target = std::pmr::vector<Ref_Target>(mem),
        .serial = ++g_serial,
    };
}

u64 snapshot_signature(std::span<const Ref_Entry> refs, const Object_Id& head_id) {
    u64 h = kSignatureSeed;
    for (const Ref_Entry& r : refs) {
        h = fnv1a64(r.name, h);
        h = fnv1a64_bytes(r.id.bytes, sizeof r.id.bytes, h);
    }
    return fnv1a64_bytes(head_id.bytes, sizeof head_id.bytes, h);
}

u64 _target_key(const Object_Id& id) {
    u64 k = 0;
    std::memcpy(&k, id.bytes, sizeof k);
    return k;
}

void snapshot_index_refs(Status_Snapshot& s) {
    u64 h = kSignatureSeed;
    for (const Ref_Entry& r : s.refs) h = fnv1a64(r.name, fnv1a64_u64(u64(r.kind) << 32 | r.name.size(), h));
    for (const Remote_Entry& r : s.remotes) h = fnv1a64(r.name, fnv1a64_u64(r.name.size(), h));
    s.names = h;
    s.by_target.clear();
    s.by_target.reserve(s.refs.size());
    for (usize i = 0; i < s.refs.size(); ++i) s.by_target.push_back(Ref_Target{_target_key(s.refs[i].target), u32(i)});
    // Refs at one commit keep the snapshot's order. Sorted in place: a
    // stable sort's buffer would stand beside two snapshots' refs.
    std::sort(s.by_target.begin(), s.by_target.end(),
              [](const Ref_Target& a, const Ref_Target& b) { return a.key != b.key ? a.key < b.key : a.ref < b.ref; });
}

void snapshot_build_trees(Status_Snapshot& s, const std::shared_ptr<const Ref_Trees>& before) {
    if (before && ref_trees_fit(*before, s.refs, s.remotes, s.names)) s.trees = before;
    else s.trees = ref_trees_build(s.refs, s.remotes, s.names, before.get());
    // One copy of the names for every snapshot with these names.
    ref_trees_adopt_names(*s.trees, s.refs);
}

void snapshot_destroy(Status_Snapshot* snapshot) { delete snapshot; }

}  // namespace brenvik
