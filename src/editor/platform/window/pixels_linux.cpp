// The helpers that bring in fresh memory ahead of its first writes.
#include "editor/platform/window/pixels_linux.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace brenvik::window {

void pixels_bring_in(Pixel_Bring_In& b, void* memory, usize bytes) {
    pixels_bring_in_end(b, false);
    if (!memory || bytes == 0) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    const uintptr_t page = uintptr_t(page_size > 0 ? page_size : 4096);
    const uintptr_t first = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t end = first + bytes;
    b.stop = false;
    auto bring_in = [page, stop = &b.stop](uintptr_t at, uintptr_t end) {
        // In pieces, so that stopping it never waits long.
        const uintptr_t piece = 64 * page;
        while (at < end && !stop->load(std::memory_order_relaxed)) {
            const uintptr_t to = std::min((at & ~(page - 1)) + piece, end);
#ifdef MADV_POPULATE_WRITE
            // Whole pages only; where the kernel cannot, the writes below
            // fault them in one by one.
            const uintptr_t whole = (at + page - 1) & ~(page - 1);
            if (whole < (to & ~(page - 1)))
                madvise(reinterpret_cast<void*>(whole), (to & ~(page - 1)) - whole, MADV_POPULATE_WRITE);
#endif
            for (uintptr_t p = at; p < to; p = (p & ~(page - 1)) + page) {
                volatile unsigned char* byte = reinterpret_cast<unsigned char*>(p);
                *byte = *byte;
            }
            at = to;
        }
    };
    const uintptr_t half = first + ((end - first) / 2 & ~(page - 1));
    b.helpers[0] = std::thread(bring_in, first, half);
    b.helpers[1] = std::thread(bring_in, half, end);
}

bool pixels_bringing_in(const Pixel_Bring_In& b) { return b.helpers[0].joinable() || b.helpers[1].joinable(); }

void pixels_bring_in_end(Pixel_Bring_In& b, bool finish) {
    if (!finish) b.stop = true;
    for (std::thread& t : b.helpers)
        if (t.joinable()) t.join();
}

}  // namespace brenvik::window
