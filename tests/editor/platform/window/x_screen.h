// What the X server shows of an SDL window, read straight from the server,
// and a way to make it lose that picture. Kept apart from the tests because
// Xlib's macros clash with everyday names.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/types.h"

namespace brenvik::testkit {

// The pixel (0xRRGGBB) the server shows at (x, y) of the window (an
// SDL_Window*); 0xDEADBEEF when it cannot be read.
u32 x_window_pixel(void* sdl_window, int x, int y);
// The pixels (0xRRGGBB, rows of `width`) the server shows in the window's
// top left `width` by `height`; empty when they cannot be read.
std::vector<u32> x_window_pixels(void* sdl_window, int width, int height);
// Whether the server has the window mapped (viewable or not).
bool x_window_mapped(void* sdl_window);
// Maps a window of one colour over the whole window, then destroys it: the
// window is left exposed, its pixels whatever the server put there.
void x_cover_and_uncover(void* sdl_window, u32 colour);

// A window manager that frames windows, as many do, and lets the frames show
// only when told: a window asked to map is put into a frame of its own and
// mapped there, so that it counts as mapped while the screen shows none of
// it, until show_frames() maps the frames.
class X_Framing_Manager {
public:
    explicit X_Framing_Manager(const std::string& display);
    ~X_Framing_Manager();
    X_Framing_Manager(const X_Framing_Manager&) = delete;
    X_Framing_Manager& operator=(const X_Framing_Manager&) = delete;
    bool ok() const { return display_ != nullptr; }  // it manages the screen
    void show_frames();

private:
    void run();
    void* display_ = nullptr;
    int wake_[2] = {-1, -1};
    std::atomic<bool> show_{false}, stop_{false};
    std::thread thread_;
};

}  // namespace brenvik::testkit
