// The window layer: the one-shot timer table, key/text/click translation,
// and the posted-callback queue driven through the real SDL loop under a
// private Xvfb (many threads, more posts than SDL's event queue holds); its
// pictures are in window_picture_test.cpp.
#include <SDL2/SDL.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "editor/platform/window/input_sdl.h"
#include "editor/platform/window/timers.h"
#include "editor/platform/window/window.h"
#include "testkit.h"
#include "window_loop.h"

namespace brenvik::window {
namespace {

// ---- timers ---------------------------------------------------------------

struct Fired {
    Timer_Table* table = nullptr;
    std::vector<int> order;
    bool entry_gone_while_running = true;
};

TEST(Timers, FireOnceInDeadlineOrderAndLeaveLaterOnesArmed) {
    Timer_Table t;
    Fired f;
    f.table = &t;
    struct Arg {
        Fired* f;
        int tag;
        i64 id = 0;
    };
    auto proc = [](void* p) {
        auto* a = static_cast<Arg*>(p);
        a->f->order.push_back(a->tag);
        if (a->f->table->timers.count(a->id)) a->f->entry_gone_while_running = false;
    };
    Arg a{&f, 1}, b{&f, 2}, c{&f, 3};
    a.id = timers_add(t, 100, 50, proc, &a);  // due at 150
    b.id = timers_add(t, 100, 20, proc, &b);  // due at 120
    c.id = timers_add(t, 100, 500, proc, &c);  // due at 600
    EXPECT_EQ(a.id, 1001);
    EXPECT_EQ(b.id, 1002);

    EXPECT_EQ(timers_wait_ms(t, 100), 20);
    EXPECT_EQ(timers_run_due(t, 119), 0u);
    EXPECT_EQ(timers_run_due(t, 150), 2u);
    EXPECT_EQ(f.order, (std::vector<int>{2, 1}));
    EXPECT_TRUE(f.entry_gone_while_running);
    EXPECT_EQ(timers_run_due(t, 150), 0u) << "one-shot timers fire once";
    EXPECT_EQ(timers_wait_ms(t, 150), 450);
    EXPECT_EQ(timers_wait_ms(t, 700), 0) << "an overdue timer waits for nothing";
    EXPECT_EQ(timers_run_due(t, 700), 1u);
    EXPECT_EQ(timers_wait_ms(t, 700), -1) << "an empty table waits forever";
}

TEST(Timers, TimerArmedByAProcedureWaitsForTheNextRun) {
    Timer_Table t;
    struct Ctx {
        Timer_Table* t;
        int runs = 0;
    } ctx{&t};
    auto rearm = [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        ++c->runs;
        timers_add(*c->t, 0, 0, +[](void* q) { ++static_cast<Ctx*>(q)->runs; }, c);
    };
    timers_add(t, 0, 0, rearm, &ctx);
    EXPECT_EQ(timers_run_due(t, 0), 1u);
    EXPECT_EQ(ctx.runs, 1);
    EXPECT_EQ(timers_wait_ms(t, 0), 0);
    EXPECT_EQ(timers_run_due(t, 0), 1u);
    EXPECT_EQ(ctx.runs, 2);
}

// ---- input translation ----------------------------------------------------

TEST(Input, KeyTranslation) {
    constexpr u32 None = 0xFFFFFFFF;
    struct Case {
        const char* what;
        i32 sym;
        i32 scancode;
        u16 mod;
        Key key;  // Key::None: no event
        u32 mods;
        u32 rune;
    } cases[] = {
        {"Ctrl+S", 's', SDL_SCANCODE_S, KMOD_LCTRL, Key::Char, kModCtrl, 's'},
        {"Shift+S is a press too", 's', SDL_SCANCODE_S, KMOD_LSHIFT, Key::Char, kModShift, 's'},
        {"plain letter is a press too", 'a', SDL_SCANCODE_A, KMOD_NONE, Key::Char, 0, 'a'},
        {"plain Space", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, Key::Char, 0, ' '},
        {"a lone Shift is no press", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, Key::None, 0, None},
        {"Ctrl+Shift+A is lower case", 'a', SDL_SCANCODE_A, KMOD_LCTRL | KMOD_LSHIFT, Key::Char, kModCtrl | kModShift, 'a'},
        {"Ctrl+C on a Cyrillic layout", 0x441, SDL_SCANCODE_C, KMOD_LCTRL, Key::Char, kModCtrl, 'c'},
        {"Alt+7 on a non-Latin digit", 0x1000, SDL_SCANCODE_7, KMOD_LALT, Key::Char, kModAlt, '7'},
        {"Ctrl+Space", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_LCTRL, Key::Char, kModCtrl, ' '},
        {"AltGr+E gives no chord", 'e', SDL_SCANCODE_E, KMOD_RALT, Key::None, 0, None},
        {"AltGr as Mode", 'e', SDL_SCANCODE_E, KMOD_MODE, Key::None, 0, None},
        {"Ctrl+Alt+letter gives no chord", 'e', SDL_SCANCODE_E, KMOD_LCTRL | KMOD_LALT, Key::None, 0, None},
        {"F10", SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE, Key::F10, 0, 0},
        {"Ctrl+Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_RCTRL, Key::Escape, kModCtrl, 0},
        {"AltGr+Left counts as Ctrl+Alt", SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_RALT, Key::Left, kModCtrl | kModAlt, 0},
        {"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, Key::Enter, 0, 0},
        {"context-menu key", SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, KMOD_NONE, Key::Menu, 0, 0},
        {"Super+Page Down", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, KMOD_LGUI, Key::Page_Down, kModSuper, 0},
        {"Ctrl+unknown key", 0x40000100, 0, KMOD_LCTRL, Key::None, 0, None},
    };
    for (const Case& c : cases) {
        Window_Key_Event e;
        bool has = _translate_key(c.sym, c.scancode, c.mod, &e);
        EXPECT_EQ(has, c.key != Key::None) << c.what;
        if (!has || c.key == Key::None) continue;
        EXPECT_EQ(e.key, c.key) << c.what;
        EXPECT_EQ(e.mods, c.mods) << c.what;
        EXPECT_EQ(e.rune, c.rune) << c.what;
    }
}

TEST(Input, TextFollowsModifiersAndDropsControlBytes) {
    struct Case {
        u16 mod;
        bool allowed;
    } cases[] = {
        {KMOD_NONE, true},
        {KMOD_LSHIFT, true},
        {KMOD_LCTRL, false},
        {KMOD_RALT, true},                // AltGr types
        {KMOD_LCTRL | KMOD_RALT, true},   // AltGr as some layouts report it
        {KMOD_MODE, true},
        {KMOD_LALT, false},               // X11 types Alt+letter; that is a chord
    };
    for (const Case& c : cases) EXPECT_EQ(_text_allowed(c.mod), c.allowed) << "mod " << c.mod;
    EXPECT_EQ(_clean_text("a\tb\x7f" "c\xE2\x82\xAC\n"), "abc\xE2\x82\xAC");
}

TEST(Input, ClicksCountOneTwoThreeOverAnyButtonThenRestart) {
    Click_State s;
    EXPECT_EQ(_click_count(s, 1000, 10, 10), 1);
    EXPECT_EQ(_click_count(s, 1200, 13, 6), 2);  // within 4 px per axis
    EXPECT_EQ(_click_count(s, 1400, 13, 6), 3);
    EXPECT_EQ(_click_count(s, 1500, 13, 6), 1) << "the count cycles";
    EXPECT_EQ(_click_count(s, 1600, 13, 6), 2);
    EXPECT_EQ(_click_count(s, 2101, 13, 6), 1) << "more than 500 ms later";
    EXPECT_EQ(_click_count(s, 2200, 18, 6), 1) << "more than 4 px away";
    Click_State wrap{true, 0xFFFFFF00u, 0, 0, 1};
    EXPECT_EQ(_click_count(wrap, 0x40, 0, 0), 2) << "the millisecond counter may wrap";
}

// A run of events, one letter each: k a key that types, c one that cannot,
// t text, p a button at one place and q at another, m the pointer moving at
// p's place and n at q's, o nothing that counts. The result has "|" where
// a paint must come first.
std::string _frames_of(std::string_view events) {
    Frame_Input frame;
    std::string out;
    for (char c : events) {
        Frame_Input_Kind kind = Frame_Input_Kind::Other;
        const bool there = c == 'q' || c == 'n';
        switch (c) {
            case 'k': kind = Frame_Input_Kind::Typing_Key; break;
            case 'c': kind = Frame_Input_Kind::Command_Key; break;
            case 't': kind = Frame_Input_Kind::Text; break;
            case 'p': case 'q': kind = Frame_Input_Kind::Button; break;
            case 'm': case 'n': kind = Frame_Input_Kind::Pointer; break;
            default: break;
        }
        if (!_frame_takes(frame, kind, there ? 5 : 0, there ? 5 : 0)) {
            out += '|';
            frame = {};
            EXPECT_TRUE(_frame_takes(frame, kind, there ? 5 : 0, there ? 5 : 0)) << "a fresh frame takes anything";
        }
        out += c;
    }
    return out;
}

TEST(Input, AFrameTakesOneKeyPressWithItsTextOrTheButtonsAtOnePlace) {
    struct Case {
        const char* what;
        const char* events;
        const char* frames;
    } cases[] = {
        {"each key press with the text it typed", "ktokto", "kto|kto"},
        {"text longer than one event", "kttt", "kttt"},
        {"text from an input method alone", "ttk", "tt|k"},
        {"Ctrl+A between typed letters", "ktoocokt", "ktoo|co|kt"},
        {"a key that types nothing and the text after it", "ct", "c|t"},
        {"a click, then typing", "ppkt", "pp|kt"},
        {"typing, then a click", "ktp", "kt|p"},
        {"Ctrl held around a click", "oppo", "oppo"},
        {"a double click in one place", "pppp", "pppp"},
        {"the pointer leaves after a press", "pmn", "pm|n"},
        {"released elsewhere", "pq", "p|q"},
        {"moves before a press", "nmpp", "nmpp"},
        {"moves while typing", "ktnkt", "ktn|kt"},
    };
    for (const Case& c : cases) EXPECT_EQ(_frames_of(c.events), c.frames) << c.what;
    EXPECT_EQ(_key_input_kind(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), Frame_Input_Kind::Other);
    EXPECT_EQ(_key_input_kind(SDLK_MODE, SDL_SCANCODE_MODE), Frame_Input_Kind::Other);
    EXPECT_EQ(_key_input_kind('a', SDL_SCANCODE_A), Frame_Input_Kind::Typing_Key);
    EXPECT_EQ(_key_input_kind(0x441, SDL_SCANCODE_C), Frame_Input_Kind::Typing_Key);
    EXPECT_EQ(_key_input_kind(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), Frame_Input_Kind::Command_Key);
    EXPECT_EQ(_key_input_kind(SDLK_F2, SDL_SCANCODE_F2), Frame_Input_Kind::Command_Key);
}

// ---- posted callbacks through the real loop -------------------------------

constexpr int kThreads = 8;
constexpr int kPerThread = 10000;  // 80 000 posts: more than SDL's 65 535 events

struct Post_Run {
    std::vector<std::thread> threads;
    int next[kThreads] = {};
    int received = 0;
    bool out_of_order = false;
    bool early_ran = false;
    bool early_first = false;
    bool nested_ran = false;
    bool timed_out = false;
};
Post_Run* g_run = nullptr;

void _finish_if_done() {
    if (g_run->received == kThreads * kPerThread && g_run->nested_ran) quit();
}

void _receive(void* data) {
    auto v = reinterpret_cast<uintptr_t>(data);
    int t = static_cast<int>(v >> 32), seq = static_cast<int>(v & 0xFFFFFFFF);
    if (g_run->next[t] != seq) g_run->out_of_order = true;
    g_run->next[t] = seq + 1;
    ++g_run->received;
    _finish_if_done();
}

TEST_F(Window_Loop, PostsFromManyThreadsRunInOrderAndNoneIsLost) {
    Post_Run pr;
    g_run = &pr;
    // Before the window exists a post only queues.
    EXPECT_FALSE(post([](void*) { g_run->early_ran = true; g_run->early_first = g_run->received == 0; }, nullptr));

    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        // Fill SDL's queue so that the posts' own wake events are refused:
        // the loop must still find every entry on later wake-ups.
        SDL_Event e{};
        e.type = SDL_RegisterEvents(1);
        while (SDL_PushEvent(&e) == 1) {
        }
        for (int t = 0; t < kThreads; ++t)
            g_run->threads.emplace_back([t] {
                for (int i = 0; i < kPerThread; ++i)
                    post(_receive, reinterpret_cast<void*>((static_cast<uintptr_t>(t) << 32) | static_cast<uintptr_t>(i)));
            });
        post(
            [](void*) {
                post([](void*) { g_run->nested_ran = true; _finish_if_done(); }, nullptr);
            },
            nullptr);
        after(60000, [](void*) { g_run->timed_out = true; quit(); }, nullptr);
    };
    Run_Result r = window::run(config);
    for (std::thread& t : pr.threads) t.join();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(pr.timed_out) << "received " << pr.received << " of " << kThreads * kPerThread;
    EXPECT_EQ(pr.received, kThreads * kPerThread);
    EXPECT_FALSE(pr.out_of_order);
    EXPECT_TRUE(pr.early_ran);
    EXPECT_TRUE(pr.early_first) << "an entry queued before the window runs first";
    EXPECT_TRUE(pr.nested_ran) << "a post made by a posted procedure runs too";
}

// A procedure that changed much of the picture has its frame painted before
// the procedures queued behind it run; they still run in their order, before
// any posted meanwhile.
TEST_F(Window_Loop, APaintComesBetweenALargeChangeAndTheProceduresAfterIt) {
    struct Ctx {
        int paints = 0;
        std::string seen;  // each procedure's letter and the paints before it
    };
    static Ctx ctx;
    ctx = {};
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        post([](void*) { ctx.seen += "A" + std::to_string(ctx.paints) + " "; }, nullptr);
        post(
            [](void*) {
                ctx.seen += "B" + std::to_string(ctx.paints) + " ";
                post([](void*) { ctx.seen += "E" + std::to_string(ctx.paints) + " "; quit(); }, nullptr);
                request_redraw();
                paint_before_more();
            },
            nullptr);
        post([](void*) { ctx.seen += "C" + std::to_string(ctx.paints) + " "; }, nullptr);
        post([](void*) { ctx.seen += "D" + std::to_string(ctx.paints) + " "; }, nullptr);
    };
    config.callbacks.on_paint = [](void*, void*, f32, f32) { ++ctx.paints; };
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GE(ctx.seen.size(), 4u);
    const int before = ctx.seen[1] - '0';
    const std::string a = std::to_string(before), b = std::to_string(before + 1);
    EXPECT_EQ(ctx.seen, "A" + a + " B" + a + " C" + b + " D" + b + " E" + b + " ");
}

// The rest after work is told, once per stretch of work: what a frame keeps
// for the frames that follow goes then, not after every frame.
TEST_F(Window_Loop, TheRestAfterWorkIsToldOnce) {
    static std::string seen;
    seen.clear();
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        post([](void*) { seen += "work "; }, nullptr);
    };
    config.callbacks.on_paint = [](void*, void*, f32, f32) {};
    config.callbacks.on_rest = [](void*) {
        seen += "rest ";
        if (seen == "work rest ") post([](void*) { seen += "work "; request_redraw(); }, nullptr);
        else quit();
    };
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(seen, "work rest work rest ");
}

TEST_F(Window_Loop, TimerWakesAnIdleLoopAndPaintsGetTheLogicalSize) {
    struct Ctx {
        int paints = 0;
        int fired = 0;
    } ctx;
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.user = &ctx;
    config.callbacks.on_init = [](void*) { request_redraw(); };
    config.callbacks.on_paint = [](void* user, void*, f32 w, f32 h) {
        EXPECT_EQ(w, 200);
        EXPECT_EQ(h, 100);
        // After the first frame nothing else happens: only the timer can
        // wake the loop again.
        if (++static_cast<Ctx*>(user)->paints == 1)
            after(50, [](void* u) {
                ++static_cast<Ctx*>(u)->fired;
                quit();
            }, user);
    };
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ctx.fired, 1);
    EXPECT_GE(ctx.paints, 1);
}

// The frame on_init asks for is drawn before the events that showing the
// window brought are handled: handling them (the focus among them) asks the
// server questions, each a wait before the picture could show. The window
// opens in the middle of a fresh screen, under the pointer, so the focus
// does come, right after that frame.
TEST_F(Window_Loop, TheFirstFrameComesBeforeTheEventsOfShowing) {
    struct Ctx {
        int paints = 0;
        int focus = 0;
        int focus_before_first = -1;
    };
    static Ctx ctx;
    ctx = {};
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        request_redraw();
        after(60000, [](void*) { quit(); }, nullptr);  // a guard against a hang only
    };
    config.callbacks.on_focus = [](void*, bool) {
        ++ctx.focus;
        if (ctx.paints > 0) quit();
    };
    config.callbacks.on_paint = [](void*, void*, f32, f32) {
        if (ctx.paints++ == 0) ctx.focus_before_first = ctx.focus;
        if (ctx.focus > 0) quit();
    };
    Run_Result r = window::run(config);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(ctx.focus, 0) << "the window was never focused";
    EXPECT_EQ(ctx.focus_before_first, 0);
}

// ---- theme ---------------------------------------------------------------

GSettings* _interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
                                     : nullptr;
    if (!schema) return nullptr;
    bool usable = g_settings_schema_has_key(schema, "color-scheme");
    GSettings* gs = usable ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return gs;
}

TEST(Theme, SystemDarkTakesGtkThemeThenColorSchemeThenThemeName) {
    GSettings* gs = _interface_settings();
    if (!gs) GTEST_SKIP() << "the desktop interface schema is not installed";
    struct Case {
        const char* gtk_theme;  // null: unset
        const char* color_scheme;
        const char* theme_name;
        bool dark;
    } cases[] = {
        {"Adwaita:dark", "prefer-light", "Adwaita", true},
        {"Adwaita", "prefer-dark", "Adwaita", true},
        {nullptr, "prefer-light", "Adwaita-dark", false},
        {nullptr, "default", "Adwaita-dark", true},
        {nullptr, "default", "Adwaita", false},
    };
    for (const Case& c : cases) {
        if (c.gtk_theme) setenv("GTK_THEME", c.gtk_theme, 1);
        else unsetenv("GTK_THEME");
        g_settings_set_string(gs, "color-scheme", c.color_scheme);
        g_settings_set_string(gs, "gtk-theme", c.theme_name);
        EXPECT_EQ(system_dark(), c.dark) << (c.gtk_theme ? c.gtk_theme : "-") << " " << c.color_scheme << " "
                                         << c.theme_name;
    }
    unsetenv("GTK_THEME");
    g_settings_reset(gs, "color-scheme");
    g_settings_reset(gs, "gtk-theme");
    g_object_unref(gs);
}

GSettings* g_theme_settings = nullptr;
int g_theme_calls = 0;
bool g_theme_dark = false;

TEST_F(Window_Loop, ThemeChangesReachTheThemeCallback) {
    g_theme_settings = _interface_settings();
    if (!g_theme_settings) GTEST_SKIP() << "the desktop interface schema is not installed";
    g_settings_set_string(g_theme_settings, "color-scheme", "prefer-light");
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        // Later than start-up, so the change travels as a notification.
        after(200, [](void*) { g_settings_set_string(g_theme_settings, "color-scheme", "prefer-dark"); }, nullptr);
        after(30000, [](void*) { quit(); }, nullptr);
    };
    config.callbacks.on_theme = [](void*, bool dark) {
        ++g_theme_calls;
        g_theme_dark = dark;
        quit();
    };
    Run_Result r = window::run(config);
    g_settings_reset(g_theme_settings, "color-scheme");
    g_object_unref(g_theme_settings);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(g_theme_calls, 1);
    EXPECT_TRUE(g_theme_dark);
}

// As start-up does: the theme is read ahead of the window, on the theme's
// helper, and the window shows with that reading; the helper then watches,
// so a later change still arrives.
bool g_known_at_init = false;

TEST_F(Window_Loop, TheWindowShowsWithTheThemeReadAheadAndHearsLaterChanges) {
    g_theme_settings = _interface_settings();
    if (!g_theme_settings) GTEST_SKIP() << "the desktop interface schema is not installed";
    g_settings_set_string(g_theme_settings, "color-scheme", "prefer-dark");
    g_theme_calls = 0;
    theme_read_ahead();
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        g_known_at_init = system_dark_known();
        g_settings_set_string(g_theme_settings, "color-scheme", "prefer-light");
        after(30000, [](void*) { quit(); }, nullptr);
    };
    config.callbacks.on_theme = [](void*, bool dark) {
        ++g_theme_calls;
        g_theme_dark = dark;
        quit();
    };
    Run_Result r = window::run(config);
    g_settings_reset(g_theme_settings, "color-scheme");
    g_object_unref(g_theme_settings);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(g_known_at_init);
    EXPECT_EQ(g_theme_calls, 1);
    EXPECT_FALSE(g_theme_dark);
    EXPECT_FALSE(system_dark_known()) << "the window follows the change it reported";
}

// ---- clipboard -------------------------------------------------------------

struct Clip_Run {
    std::string empty_read = "unread";
    std::string pasted;
    std::string served;
    std::thread reader;
};
Clip_Run* g_clip = nullptr;

TEST_F(Window_Loop, ClipboardTextCrossesToOtherClients) {
    Clip_Run cr;
    g_clip = &cr;
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_init = [](void*) {
        g_clip->empty_read = clipboard_get();  // nobody owns the clipboard yet
        testkit::sh_ok("printf 'a\\r\\nb\\r\\n' | xclip -selection clipboard >/dev/null 2>&1");
        // xclip takes the selection in its background process: wait for it.
        for (int i = 0; i < 200 && g_clip->pasted.empty(); ++i) {
            g_clip->pasted = clipboard_get();
            if (g_clip->pasted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(clipboard_set("from brenvik"));
        // Another client reads it while our loop serves the request.
        g_clip->reader = std::thread([] {
            auto* text = new std::string(testkit::sh("xclip -o -selection clipboard").out);
            post(
                [](void* data) {
                    auto* t = static_cast<std::string*>(data);
                    g_clip->served = *t;
                    delete t;
                    quit();
                },
                text);
        });
        after(60000, [](void*) { quit(); }, nullptr);
    };
    Run_Result r = window::run(config);
    if (cr.reader.joinable()) cr.reader.join();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(cr.empty_read, "") << "an empty clipboard gives no text";
    EXPECT_EQ(cr.pasted, "a\nb\n") << "CR LF arrives as LF";
    EXPECT_EQ(cr.served, "from brenvik");
}

// ---- double clicks through the real loop ----------------------------------

struct Slow_Click_Run {
    int x = 0, y = 0;  // the window's place on the screen
    std::thread clicker;
    std::atomic<bool> sent{false};
    std::vector<i32> counts;
};
Slow_Click_Run* g_slow = nullptr;

// Two presses 150 ms apart, while the frame that the first one started takes
// far longer than a double click may: the count is the user's timing, so the
// second press still makes a double click.
TEST_F(Window_Loop, ADoubleClickCountsWhenTheUserPressedNotWhenTheLoopReadIt) {
    Slow_Click_Run run;
    g_slow = &run;
    Window_Config config;
    config.width = 200;
    config.height = 100;
    config.callbacks.on_paint = [](void*, void* window, f32, f32) {
        if (g_slow->clicker.joinable()) return;
        SDL_GetWindowPosition(static_cast<SDL_Window*>(window), &g_slow->x, &g_slow->y);
        g_slow->clicker = std::thread([] {
            testkit::sh_ok("xdotool mousemove " + std::to_string(g_slow->x + 50) + " " + std::to_string(g_slow->y + 50) +
                           " sleep 0.2 click 1 sleep 0.15 click 1");
            g_slow->sent = true;
        });
    };
    config.callbacks.on_mouse = [](void*, const Mouse_Event& m) {
        if (m.kind != Mouse_Kind::Press) return;
        g_slow->counts.push_back(m.clicks);
        if (g_slow->counts.size() == 1) {
            // A slow frame: both presses are at the server before the loop
            // reads the second, more than a double click's time later.
            while (!g_slow->sent) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        } else {
            quit();
        }
    };
    config.callbacks.on_init = [](void*) {
        request_redraw();
        after(60000, [](void*) { quit(); }, nullptr);
    };
    Run_Result r = window::run(config);
    if (run.clicker.joinable()) run.clicker.join();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(run.counts.size(), 2u);
    EXPECT_EQ(run.counts[0], 1);
    EXPECT_EQ(run.counts[1], 2);
}

// ---- input that waited while the loop was busy ----------------------------

struct Busy_Input_Run {
    std::thread finder;
    std::string window;
    std::vector<std::string> frames{""};  // what each frame was handed, in order
    bool sent = false;
};
Busy_Input_Run* g_busy = nullptr;

void _busy_note(const std::string& what) {
    if (!g_busy->sent) return;  // what came before the input under test
    g_busy->frames.back() += what;
    if (what == "Th") request_redraw();  // the last: its frame ends the run
}

// A click, Ctrl+A and two typed letters all reach the server while the loop
// is busy: each frame gets the click, or one key press with its own text.
TEST_F(Window_Loop, InputThatWaitedIsHandedOnOneKeyPressAFrame) {
    Busy_Input_Run run;
    g_busy = &run;
    Window_Config config;
    config.title = "brenvik-busy-input";
    config.width = 300;
    config.height = 200;
    config.callbacks.on_init = [](void*) {
        request_redraw();
        g_busy->finder = std::thread([] {
            std::string id = testkit::sh("xdotool search --sync --onlyvisible --name 'brenvik-busy-input$'").out;
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            g_busy->window = id;
            post(
                [](void*) {
                    // The loop is busy in here while the server takes the input.
                    const std::string& id = g_busy->window;
                    testkit::sh_ok("xdotool mousemove --window " + id + " 60 60 click 1");
                    testkit::sh_ok("xdotool key --window " + id + " ctrl+a");
                    testkit::sh_ok("xdotool type --window " + id + " Ch");
                    g_busy->sent = true;
                },
                nullptr);
        });
        after(60000, [](void*) { quit(); }, nullptr);
    };
    config.callbacks.on_paint = [](void*, void*, f32, f32) {
        if (!g_busy->sent) return;
        if (g_busy->frames.back().find("Th") != std::string::npos) quit();
        if (!g_busy->frames.back().empty()) g_busy->frames.emplace_back();
    };
    config.callbacks.on_mouse = [](void*, const Mouse_Event& m) {
        if (m.kind == Mouse_Kind::Press) _busy_note("P");
        if (m.kind == Mouse_Kind::Release) _busy_note("R");
    };
    config.callbacks.on_key = [](void*, Window_Key_Event k) { _busy_note("K" + std::string(1, char(k.rune))); };
    config.callbacks.on_text = [](void*, std::string_view text) { _busy_note("T" + std::string(text)); };
    Run_Result r = window::run(config);
    if (run.finder.joinable()) run.finder.join();
    ASSERT_TRUE(r.ok) << r.error;
    std::string seen;
    for (const std::string& f : run.frames)
        if (!f.empty()) seen += f + "|";
    EXPECT_EQ(seen, "PR|Ka|KcTC|KhTh|");
}

}  // namespace
}  // namespace brenvik::window
