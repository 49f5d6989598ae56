// Fuzzes the diff parser and the patch builder: no crash, no hunk holding
// more lines than its header allows, and every patch built from a parsed
// file parses back as one file whose hunk headers count its lines exactly,
// whose "no newline" markers follow only the last line of their side (so
// applying it never joins two lines), and whose new-side name is the name
// the patch was built for.
#include <cstdlib>
#include <string_view>

#include "core/arena.h"
#include "git/diff.h"

namespace {

using namespace brenvik;

void check_patch(const Diff_File& f, std::string_view patch, bool reverse, std::pmr::memory_resource* mem) {
    if (patch.empty()) return;
    auto back = parse_diff(patch, mem);
    if (back.size() != 1) std::abort();
    for (const Diff_Hunk& h : back[0].hunks) {
        i64 old_n = 0, new_n = 0;
        for (const Diff_Line& l : h.lines) {
            old_n += l.kind == Line_Kind::Context || l.kind == Line_Kind::Del;
            new_n += l.kind == Line_Kind::Context || l.kind == Line_Kind::Add;
        }
        if (old_n != h.old_count || new_n != h.new_count) std::abort();
        usize last_old = h.lines.size(), last_new = h.lines.size();
        for (usize i = 0; i < h.lines.size(); ++i) {
            Line_Kind k = h.lines[i].kind;
            if (k == Line_Kind::Context || k == Line_Kind::Del) last_old = i;
            if (k == Line_Kind::Context || k == Line_Kind::Add) last_new = i;
        }
        for (usize i = 1; i < h.lines.size(); ++i) {
            if (h.lines[i].kind != Line_Kind::No_Newline) continue;
            Line_Kind before = h.lines[i - 1].kind;
            bool old_side = before == Line_Kind::Context || before == Line_Kind::Del;
            bool new_side = before == Line_Kind::Context || before == Line_Kind::Add;
            if ((old_side && i - 1 != last_old) || (new_side && i - 1 != last_new)) std::abort();
        }
    }
    if (f.status == Diff_Status::Deleted) return;
    std::string_view want = f.new_path.empty() ? f.old_path : f.new_path;
    if (reverse && (f.status == Diff_Status::Renamed || f.status == Diff_Status::Copied) && !f.new_path.empty())
        want = f.new_path;
    if (back[0].new_path != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    Arena_Ptr arena = arena_new(64 * 1024);
    auto files = parse_diff(in, arena.get());
    for (const Diff_File& f : files) {
        for (usize h = 0; h < f.hunks.size(); ++h) {
            const Diff_Hunk& hunk = f.hunks[h];
            if (static_cast<i64>(hunk.lines.size()) > hunk.old_count + hunk.new_count + 2) std::abort();
            for (bool reverse : {false, true}) {
                check_patch(f, build_patch(f, select_hunk(f, static_cast<i64>(h), arena.get()), reverse, arena.get()),
                            reverse, arena.get());
                // A single line: the one in the middle of the hunk.
                i64 mid = static_cast<i64>(hunk.lines.size() / 2);
                check_patch(f, build_patch(f, select_lines(f, static_cast<i64>(h), mid, mid, arena.get()), reverse,
                                           arena.get()),
                            reverse, arena.get());
            }
        }
    }
    return 0;
}
