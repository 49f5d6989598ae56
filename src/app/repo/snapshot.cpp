// Status snapshots: empty set-up, the change signature and release.
#include "app/repo/snapshot.h"

#include <new>

#include "core/fnv.h"

namespace brenvik {
namespace {
constexpr u64 kSignatureSeed = 0x14650FB0739D0383ull;
}  // namespace

Status_Snapshot* snapshot_make_in(std::pmr::memory_resource* mem) {
    void* at = mem->allocate(sizeof(Status_Snapshot), alignof(Status_Snapshot));
    // Lists are constructed with their allocator: assigning one later would
    // keep the default allocator and copy element by element.
    return new (at) Status_Snapshot{
        .refs = std::pmr::vector<Ref_Entry>(mem),
        .entries = std::pmr::vector<Status_Entry>(mem),
        .stashes = std::pmr::vector<Stash_Entry>(mem),
        .remotes = std::pmr::vector<Remote_Entry>(mem),
        .unmerged = std::pmr::vector<Unmerged_Entry>(mem),
        .resolved = std::pmr::vector<Unmerged_Entry>(mem),
        .progress = Step_Progress{.conflicts = std::pmr::vector<std::string_view>(mem)},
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

void snapshot_destroy(Status_Snapshot* snapshot) { delete snapshot; }

}  // namespace brenvik
