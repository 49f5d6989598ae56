// Bringing in fresh memory before it is first written: the window's pixels
// are some 20 MB at scale 2, and on a virtual machine every first write to a
// page traps to the host as well, which made that the bulk of the first
// frame's time when the frame itself did it.
#pragma once

#include <atomic>
#include <thread>

#include "core/types.h"

namespace brenvik::window {

// Two helpers, each bringing in half of the memory: a page costs the host
// more than the kernel's own work, and that part runs side by side.
struct Pixel_Bring_In {
    std::thread helpers[2];
    std::atomic<bool> stop{false};
};

// Starts the helpers on `bytes` bytes at `memory`: they ask the kernel to
// populate the pages and write each page's first byte back as they find it.
// The memory must stay, and nobody else may write it, until they are ended.
// These pages are about to be written in any case: bringing them in early
// keeps no memory the program would not hold.
void pixels_bring_in(Pixel_Bring_In& b, void* memory, usize bytes);
// Whether helpers were started and not yet ended.
bool pixels_bringing_in(const Pixel_Bring_In& b);
// Ends the helpers and waits for them: after the rest of their work when
// `finish`, else after the piece under way.
void pixels_bring_in_end(Pixel_Bring_In& b, bool finish);

}  // namespace brenvik::window
