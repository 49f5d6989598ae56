// The window's pictures on the real X server (a private Xvfb): the first
// one drawn before the window is mapped and shown whole with it, into
// pixels brought in beforehand, at a size that fits the screen; later ones
// shown only where they changed, unless the screen lost the picture.
#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/platform/window/window.h"
#include "editor/platform/window/x11_linux.h"
#include "window_loop.h"
#include "x_screen.h"

namespace brenvik::window {
namespace {

// The window is mapped with its first picture already drawn, so the user
// never looks at it without one: the first frame is recorded and drawn
// while the window is still unmapped, and once it is mapped the screen
// holds that frame, every pixel of it. When the window's size changes
// between that drawing and the mapping, a frame of the new size follows
// and is shown whole.
// A 200 x 100 window that asks for its first frame at once and paints with
// `paint`; `*timed_out` is set, and the window closed, only if it hangs.
Window_Config _small_window(bool* timed_out, void (*paint)(void*, void*, f32, f32)) {
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.user = timed_out;
    config.callbacks.on_init = [](void* user) {
        request_redraw();
        after(30000, [](void* t) { *static_cast<bool*>(t) = true; quit(); }, user);  // a guard against a hang only
    };
    config.callbacks.on_paint = paint;
    return config;
}

struct Mapped_Run {
    bool resize = false;        // the size changes right after the first frame is drawn
    int paints = 0;
    bool mapped_at_first = true;
    f32 last_w = 0, last_h = 0;  // the logical size of the last frame
    i32 drawn_w = 0, drawn_h = 0;  // the pixels of the last frame drawn
    u32 tag = 0;                 // the last frame's, in its pixels
    std::vector<u32> seen;       // what the server showed after the last frame
    bool timed_out = false;
};
Mapped_Run* g_mapped = nullptr;

// A colour of its own for each pixel and frame.
u32 _mapped_colour(i32 x, i32 y, u32 tag) { return (u32(x * 5) & 0xFFu) << 16 | (u32(y * 3) & 0xFFu) << 8 | tag; }

void _mapped_paint(void*, void* native, f32 w, f32 h) {
    Mapped_Run& m = *g_mapped;
    if (m.paints++ == 0) m.mapped_at_first = testkit::x_window_mapped(native);
    m.last_w = w, m.last_h = h;
    m.tag = u32(m.paints);
    EXPECT_TRUE(draw_frame(
        [](void*, void* pixels, i32 pw, i32 ph, i32 stride, f32, Pixel_Area*) {
            for (i32 y = 0; y < ph; ++y) {
                u32* row = reinterpret_cast<u32*>(static_cast<char*>(pixels) + i64(y) * stride);
                for (i32 x = 0; x < pw; ++x) row[x] = _mapped_colour(x, y, g_mapped->tag);
            }
            g_mapped->drawn_w = pw, g_mapped->drawn_h = ph;
            return true;
        },
        nullptr));
    if (m.resize && m.paints == 1) {
        SDL_SetWindowSize(static_cast<SDL_Window*>(native), 300, 150);
        return;  // the new size asks for its own frame
    }
    // Runs after the frame reached the screen.
    post([](void* window) {
        Mapped_Run& r = *g_mapped;
        r.seen = testkit::x_window_pixels(window, r.drawn_w, r.drawn_h);
        quit();
    }, native);
}

void _run_mapped(Mapped_Run& m) {
    g_mapped = &m;
    Window_Config config = _small_window(&m.timed_out, _mapped_paint);
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(m.timed_out);
    EXPECT_FALSE(m.mapped_at_first) << "the first frame was drawn into a window already on the screen";
    ASSERT_EQ(m.seen.size(), usize(m.drawn_w) * usize(m.drawn_h)) << "the window's pixels could not be read";
    usize wrong = 0;
    for (i32 y = 0; y < m.drawn_h; ++y)
        for (i32 x = 0; x < m.drawn_w; ++x)
            wrong += m.seen[usize(y) * usize(m.drawn_w) + usize(x)] != _mapped_colour(x, y, m.tag);
    EXPECT_EQ(wrong, 0u) << "pixels of the window that do not show frame " << m.tag;
}

TEST_F(Window_Loop, TheWindowIsMappedWithItsFirstPictureDrawn) {
    Mapped_Run m;
    _run_mapped(m);
    EXPECT_EQ(m.paints, 1);
    EXPECT_EQ(m.drawn_w, 200);
}

TEST_F(Window_Loop, ASizeChangeBeforeTheMappingGetsAFrameOfItsOwn) {
    Mapped_Run m;
    m.resize = true;
    _run_mapped(m);
    EXPECT_EQ(m.paints, 2);
    EXPECT_EQ(m.last_w, 300);
    EXPECT_EQ(m.last_h, 150);
    EXPECT_EQ(m.drawn_w, 300);
}

// A window manager may map the window inside a frame of its own that it
// shows only later: the picture put once the window was mapped never
// reached the screen, and the exposure that the frame's showing brings has
// it put again, whole, though the frame after it changed nothing.
struct Framed_Run {
    testkit::X_Framing_Manager* manager = nullptr;
    int paints = 0;
    i32 drawn_w = 0, drawn_h = 0;
    usize wrong = 0;  // pixels of the window that do not show the picture, at the last look
    bool timed_out = false;
};
Framed_Run* g_framed = nullptr;

TEST_F(Window_Loop, APictureTheWindowManagerKeptFromTheScreenIsShownAgainWhole) {
    testkit::X_Framing_Manager manager(x.display());
    ASSERT_TRUE(manager.ok()) << "the screen has a window manager already";
    Framed_Run run;
    run.manager = &manager;
    g_framed = &run;
    Window_Config config = _small_window(&run.timed_out, [](void*, void* native, f32, f32) {
        Framed_Run& f = *g_framed;
        if (f.paints++ == 0) {
            EXPECT_TRUE(draw_frame(
                [](void*, void* pixels, i32 w, i32 h, i32 stride, f32, Pixel_Area*) {
                    for (i32 y = 0; y < h; ++y) {
                        u32* row = reinterpret_cast<u32*>(static_cast<char*>(pixels) + i64(y) * stride);
                        for (i32 x = 0; x < w; ++x) row[x] = _mapped_colour(x, y, 1);
                    }
                    g_framed->drawn_w = w, g_framed->drawn_h = h;
                    return true;
                },
                nullptr));
            // Runs once the picture was put: only now does the frame show.
            post([](void*) { g_framed->manager->show_frames(); }, nullptr);
            return;
        }
        EXPECT_TRUE(draw_frame([](void*, void*, i32, i32, i32, f32, Pixel_Area* changed) {
            *changed = {};
            return true;
        }, nullptr));
        // A frame that came before the exposure is followed by another.
        post([](void* window) {
            Framed_Run& r = *g_framed;
            const std::vector<u32> seen = testkit::x_window_pixels(window, r.drawn_w, r.drawn_h);
            r.wrong = seen.empty() ? usize(r.drawn_w) * usize(r.drawn_h) : 0;
            for (i32 y = 0; y < r.drawn_h && !seen.empty(); ++y)
                for (i32 x = 0; x < r.drawn_w; ++x)
                    r.wrong += seen[usize(y) * usize(r.drawn_w) + usize(x)] != _mapped_colour(x, y, 1);
            if (r.wrong == 0) quit();
        }, native);
    });
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(run.timed_out) << "the picture was not put again once the frame showed";
    EXPECT_GE(run.paints, 2);
    EXPECT_EQ(run.wrong, 0u);
}

// A window asked for at twice the scale would be 2880 x 1800 pixels on a
// 1920 x 1080 screen: it opens as large as the screen allows instead. Its
// scale is told before the window shows (start-up prepares glyphs at it
// meanwhile), and it is the scale the window keeps.
TEST_F(Window_Loop, TheFirstSizeFitsTheScreen) {
    setenv("BRENVIK_SCALE", "2", 1);
    struct Ctx {
        f32 w = 0, h = 0;
        f32 created_scale = 0, init_scale = 0;
        bool inited_before_created = false;
    } ctx;
    Window_Config config;
    config.width = 1440;
    config.height = 900;
    config.min_width = 800;
    config.min_height = 500;
    config.callbacks.user = &ctx;
    config.callbacks.on_created = [](void* user, f32 scale) {
        auto* c = static_cast<Ctx*>(user);
        c->inited_before_created = c->init_scale != 0;
        c->created_scale = scale;
    };
    config.callbacks.on_init = [](void* user) {
        static_cast<Ctx*>(user)->init_scale = scale();
        request_redraw();
    };
    config.callbacks.on_paint = [](void* user, void*, f32 w, f32 h) {
        auto* c = static_cast<Ctx*>(user);
        c->w = w, c->h = h;
        quit();
    };
    Run_Result r = window::run(config);
    unsetenv("BRENVIK_SCALE");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ctx.w, 960);
    EXPECT_EQ(ctx.h, 540);
    EXPECT_FALSE(ctx.inited_before_created);
    EXPECT_EQ(ctx.created_scale, 2);
    EXPECT_EQ(ctx.init_scale, 2);
}

// The window's pixels are brought in while the application starts, so that
// the first frame does not fault them in page by page. At twice the scale
// the window takes its first size after SDL made a surface for the size it
// was created with: what is brought in must be the surface the first frame
// draws into, all of it, even when that frame comes at once.
TEST_F(Window_Loop, TheFirstFrameDrawsIntoPixelsAlreadyBroughtIn) {
    setenv("BRENVIK_SCALE", "2", 1);
    struct Ctx {
        long faults = -1;  // the UI thread's, writing every pixel of the first frame
        long pages = 0;
    } ctx;
    static Ctx* g = nullptr;
    g = &ctx;
    Window_Config config;
    config.width = 1440;
    config.height = 900;
    config.min_width = 800;
    config.min_height = 500;
    config.callbacks.on_init = [](void*) { request_redraw(); };
    config.callbacks.on_paint = [](void*, void*, f32, f32) {
        EXPECT_TRUE(draw_frame(
            [](void*, void* pixels, i32 w, i32 h, i32 stride, f32, Pixel_Area*) {
                rusage before{}, after{};
                getrusage(RUSAGE_THREAD, &before);
                for (i32 y = 0; y < h; ++y)
                    std::fill_n(reinterpret_cast<u32*>(static_cast<char*>(pixels) + i64(y) * stride), w, 0x336699u);
                getrusage(RUSAGE_THREAD, &after);
                g->faults = after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt;
                g->pages = long(i64(h) * stride / sysconf(_SC_PAGESIZE));
                return true;
            },
            nullptr));
        quit();
    };
    Run_Result r = window::run(config);
    unsetenv("BRENVIK_SCALE");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(ctx.pages, 1000) << "a window of 1920 x 1080 pixels";
    EXPECT_LT(ctx.faults, ctx.pages / 50) << ctx.faults << " of " << ctx.pages << " pages faulted in by the first frame";
}

// The X server's page faults so far (its minor and major ones), from /proc.
long _server_faults(pid_t server) {
    FILE* f = std::fopen(("/proc/" + std::to_string(server) + "/stat").c_str(), "re");
    if (!f) return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* after_name = read ? std::strrchr(line, ')') : nullptr;
    long minor = -1, major = -1;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt.
    if (!after_name || std::sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %ld %*ld %ld", &minor, &major) != 2)
        return -1;
    return minor + major;
}

// The window's pixels are shared memory that the X server reads them from:
// it maps them in while the application starts, not page by page inside the
// first picture's way to the screen, where the program would wait for it
// (tens of milliseconds on a virtual machine, more at twice the scale).
TEST_F(Window_Loop, TheServerHasTheWindowsPixelsInPlaceForTheFirstPicture) {
    setenv("BRENVIK_SCALE", "2", 1);
    struct Ctx {
        pid_t server = -1;
        long before = -1, after = -1;
        long pages = 0;
    } ctx;
    ctx.server = x.pid();
    static Ctx* g = nullptr;
    g = &ctx;
    Window_Config config;
    config.width = 1440;
    config.height = 900;
    config.callbacks.on_init = [](void*) { request_redraw(); };
    config.callbacks.on_paint = [](void*, void* native, f32, f32) {
        // The server's own memory under the window is in place (another
        // window was drawn over it), and whatever it was asked before is
        // done: what it faults in from here on is for the picture.
        testkit::x_cover_and_uncover(native, 0x808080);
        x11_sync(static_cast<SDL_Window*>(native));
        g->before = _server_faults(g->server);
        EXPECT_TRUE(draw_frame(
            [](void*, void* pixels, i32 w, i32 h, i32 stride, f32, Pixel_Area*) {
                for (i32 y = 0; y < h; ++y)
                    std::fill_n(reinterpret_cast<u32*>(static_cast<char*>(pixels) + i64(y) * stride), w, 0x336699u);
                g->pages = long(i64(h) * stride / sysconf(_SC_PAGESIZE));
                return true;
            },
            nullptr));
        // Runs once the picture was put on the screen.
        post([](void* window) {
            x11_sync(static_cast<SDL_Window*>(window));
            g->after = _server_faults(g->server);
            EXPECT_EQ(testkit::x_window_pixel(window, 10, 10), 0x336699u) << "the picture reached the screen";
            quit();
        }, native);
    };
    Run_Result r = window::run(config);
    unsetenv("BRENVIK_SCALE");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(ctx.pages, 1000) << "a window of 1920 x 1080 pixels";
    ASSERT_GE(ctx.before, 0) << "the server's faults cannot be read";
    EXPECT_LT(ctx.after - ctx.before, ctx.pages / 64)
        << ctx.after - ctx.before << " faults of the server for a picture of " << ctx.pages << " pages";
}

// Each frame reaches the screen only where it changed; when the screen lost
// the window's picture (here: another window lay over it and went), the next
// frame shows all of it, even one that changed nothing.
TEST_F(Window_Loop, FramesShowOnlyWhatChangedUntilTheWindowIsExposed) {
    static constexpr u32 kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
    static_assert(kWhite != kGreen);
    struct Ctx {
        int paints = 0;
        u32 inside = 0, outside = 0;  // after the second frame
        u32 exposed_inside = 0, exposed_outside = 0;  // after the frame that follows the exposure
        bool timed_out = false;
    } ctx;
    static Ctx* g = nullptr;
    g = &ctx;
    Window_Config config = _small_window(&ctx.timed_out, [](void*, void* native, f32, f32) {
        const int paint = ++g->paints;
        if (paint == 1) {
            // Every pixel red, all shown.
            EXPECT_TRUE(draw_frame(
                [](void*, void* pixels, i32 w, i32 h, i32 stride, f32, Pixel_Area*) {
                    for (i32 y = 0; y < h; ++y)
                        std::fill_n(reinterpret_cast<u32*>(static_cast<char*>(pixels) + y * stride), w, kRed);
                    return true;
                },
                nullptr));
            request_redraw();
        } else if (paint == 2) {
            // Every pixel green but a blue square, of which only the square
            // is said to have changed.
            EXPECT_TRUE(draw_frame(
                [](void*, void* pixels, i32 w, i32 h, i32 stride, f32, Pixel_Area* changed) {
                    for (i32 y = 0; y < h; ++y) {
                        u32* row = reinterpret_cast<u32*>(static_cast<char*>(pixels) + y * stride);
                        for (i32 x = 0; x < w; ++x) row[x] = x >= 10 && x < 30 && y >= 10 && y < 30 ? kBlue : kGreen;
                    }
                    *changed = {10, 10, 20, 20};
                    return true;
                },
                nullptr));
            g->inside = testkit::x_window_pixel(native, 15, 15);
            g->outside = testkit::x_window_pixel(native, 100, 50);
            // A white window over ours, then gone: what it covered is lost.
            testkit::x_cover_and_uncover(native, kWhite);
        } else {
            // Nothing changed, yet the exposure brings the whole picture back.
            EXPECT_TRUE(draw_frame([](void*, void*, i32, i32, i32, f32, Pixel_Area* changed) {
                *changed = {};
                return true;
            }, nullptr));
            g->exposed_inside = testkit::x_window_pixel(native, 15, 15);
            g->exposed_outside = testkit::x_window_pixel(native, 100, 50);
            quit();
        }
    });
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(ctx.timed_out) << "no frame followed the exposure";
    EXPECT_EQ(ctx.inside, kBlue);
    EXPECT_EQ(ctx.outside, kRed) << "pixels that did not change are not sent again";
    EXPECT_EQ(ctx.exposed_inside, kBlue);
    EXPECT_EQ(ctx.exposed_outside, kGreen) << "an exposed window is shown whole";
}

}  // namespace
}  // namespace brenvik::window
