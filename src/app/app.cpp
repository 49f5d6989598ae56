// Application start-up: `app_init` registers the fonts, fills the palette,
// sets up the UI context and the job workers, loads the workspace, applies
// the theme and reopens the saved tabs (or opens the command-line paths).
// Also the UI context's clipboard hooks.
#include "app/app.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <span>
#include <thread>
#include <vector>

#include "app/ai/commit.h"
#include "app/ai/discovery.h"
#include "app/app_icon.h"
#include "app/appearance.h"
#include "app/config.h"
#include "app/home/update.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/toast.h"
#include "app/views/commit_details.h"
#include "app/views/history_view.h"
#include "app/views/model_completions.h"
#include "core/file_read.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/core/elog/startup_trace.h"
#include "editor/platform/process/process.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/window/window.h"
#include "ui/widgets.h"

namespace brenvik {

namespace {

App g_app;

// The gfx measuring procedures, in the shape the UI context calls them.
f32 _text_width(void*, u8 font, std::string_view text) { return text_width(font, text); }
f32 _text_x_at(void*, u8 font, std::string_view text, i64 offset) { return text_x_at(font, text, offset); }
i64 _text_offset_at(void*, u8 font, std::string_view text, f32 x) { return text_offset_at(font, text, x); }
f32 _font_line_height(void*, u8 font) { return font_line_height(font); }
void _caret_positions(void*, u8 font, std::string_view text, std::vector<f32>& out) {
    text_caret_positions(font, text, out);
}
u8 _font_sized(void*, u8 font, f32 px) { return font_sized(font, px); }

constexpr i32 kIconSize = 64;

// The workspace writer's word that a write ended (on its thread): the UI
// thread takes the outcome, and a failure also asks for a frame, which
// schedules the next try.
void _ws_outcome(void*) {
    if (app_ptr) ws_written(app_ptr->ws);
}
void _ws_failure(void*) {
    _ws_outcome(nullptr);
    window::request_redraw();
}
void _ws_written(bool ok) { job_post(ok ? _ws_outcome : _ws_failure, nullptr); }
// What became of the workspace file, told once (UI thread).
void _ws_tell(std::string_view text, bool error) {
    if (error) toast_error(text);
    else toast(Toast_Kind::Info, text, 4);
}

// The saved tab to activate: the saved index clamped to the open tabs,
// unless the selected project does not list that tab; then its first tab.
i64 _saved_active(const App& app, i64 saved) {
    i64 n = i64(app.tabs.size());
    i64 i = std::clamp<i64>(saved, -1, n - 1);
    if (i < 0) return -1;
    if (app.project < 0 || tab_in_project(app, *app.tabs[usize(i)])) return i;
    for (i64 j = 0; j < n; ++j)
        if (tab_in_project(app, *app.tabs[usize(j)])) return j;
    return -1;
}

// Start-up's own heaviest work needs nothing from the window, and two
// helpers do it side by side while the window opens; app_init takes it from
// them. One starts the job workers' threads, sets up the UI context's arrays,
// reads the workspace and has git find its repositories. The other, started
// as soon as the program may have threads, does the font work the first
// frame needs: fontconfig's configuration and caches, each face's metrics,
// the renderer's first drawing (cairo sets up much on it), the window's
// icons and the glyphs of the first frame's texts; it waits for nothing the
// first one does, so the window, which waits for it, shows sooner. What runs
// beside app_init competes with it for the process's memory map and the
// caches. The workspace, the font table and the renderer are the UI thread's:
// the first helper is the only one to touch the workspace and the UI context
// until `ready`, the second the only one to touch the fonts and the renderer
// until it is joined, as the window is about to show.
//
// The settings files are read by the first helper too, and a file on a mount
// that stopped answering holds that read for ever: app_init waits for them
// only so long (kFilesWait), then starts without them, and the helper,
// should it come back, leaves the program alone.
struct Start_Files {
    std::mutex lock;
    bool given_up = false;  // app_init went on without them
    std::string reading;    // the file being read, to name when it does not answer
    Workspace ws;
    std::string keys_path, keys_dir;
    File_Read_Result keys_read;
    std::string keys_text;
};

// How long app_init waits for the settings files: far beyond what reading
// them takes on a busy machine (they are small, and were begun before the
// window opened), short enough that a window left without its first frame
// is not taken for a hung program.
constexpr auto kFilesWait = std::chrono::seconds(5);

struct Start_Helper {
    std::thread thread;                    // the workers, the UI context, the workspace
    bool started = false;                  // UI thread only: the thread was started (it may be joined since)
    std::thread prefetch;                  // git finds the workspace's repositories
    std::binary_semaphore ui_ready{0};     // the workers run, the UI context is set up
    std::binary_semaphore ready{0};        // and the settings files are read
    // Shared with the thread, which may outlive everything else when a
    // file never answers.
    std::shared_ptr<Start_Files> files = std::make_shared<Start_Files>();
    std::thread fonts_thread;              // the fonts, the icons and the glyphs
    bool fonts_started = false;            // UI thread only, as `started`
    std::binary_semaphore scale_known{0};  // `scale` holds the window's
    bool scale_given = false;              // UI thread only
    f32 scale = 0;                         // 0: no window, nothing to warm
    Theme fonts;                           // only its font ids are taken
    std::vector<u32> icons[2];             // in the light and the dark accent
    std::vector<std::string> saved;        // the saved tabs' paths, before opening tabs rewrites them
    i64 saved_active = -1;

    void give_scale(f32 s) {
        if (scale_given) return;
        scale_given = true;
        scale = s;
        scale_known.release();
    }
    ~Start_Helper() {  // a start-up that failed before app_init still ends them
        if (fonts_thread.joinable()) {
            give_scale(0);
            fonts_thread.join();
        }
        if (thread.joinable()) thread.join();
        if (prefetch.joinable()) prefetch.join();
    }
};
Start_Helper g_helper;

// The seven fonts, then the avatars' sized fonts, which the frame that
// first shows the rows would otherwise make.
void _prepare_fonts(Theme& theme) {
    register_fonts(theme);
    Ui_Context ui;
    ui.procs = measuring_procs();
    ui.theme = &theme;
    avatar_font(ui, kHistoryAvatarRadius);
    avatar_font(ui, kDetailsAvatarRadius);
}

// Draws every font's printable ASCII (and the few other signs the views use)
// at the window's scale once, off screen: the first frame then finds their
// glyphs rendered.
void _warm_glyphs(const Theme& theme, f32 scale) {
    constexpr std::string_view kSample =
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~…↑↓·—";
    const i32 w = i32(std::ceil(1200 * scale)), h = i32(std::ceil(40 * scale));
    std::vector<u32> pixels(usize(w) * usize(h));
    Paint_List list;
    for (u8 font : {theme.font_ui, theme.font_ui_semibold, theme.font_small, theme.font_caption, theme.font_title,
                    theme.font_mono, theme.font_mono_bold}) {
        begin(&list);
        set_font(&list, font);
        text(&list, kSample, 0, 4, theme.text);
        present_pixels(pixels.data(), w, h, w * 4, scale, &list, nullptr);
    }
}

// The job workers, and the UI context's arrays (fresh memory, a page fault
// for each of its pages).
void _start_workers_and_ui(App& app) {
    jobs_start();
    Ui_Procs procs = measuring_procs();
    procs.clipboard_set = _clipboard_set;
    procs.clipboard_get = _clipboard_get;
    procs.user = &app;
    init(app.ui, procs, &app.theme);
}

void _reading(Start_Files& files, const std::string& path) {
    std::lock_guard<std::mutex> guard(files.lock);
    files.reading = path;
}

// The workspace and the key bindings' file, read without the window.
void _read_files(Start_Files& files) {
    Workspace& ws = files.ws;
    ws.dir = config_dir();
    ws.path = ws.dir.empty() ? std::string() : ws.dir + "/workspace.json";
    ws.written = _ws_written;
    ws.tell = _ws_tell;
    _reading(files, ws.path);
    ws_load(ws);
    files.keys_dir = ws.dir;
    files.keys_path = ws.dir.empty() ? std::string() : ws.dir + "/keybindings.json";
    _reading(files, files.keys_path);
    files.keys_read = keymap_read(files.keys_path, files.keys_text);
}

// The paths of the tabs to open (the saved ones, then the command line's),
// which opening the tabs rewrites.
void _note_saved_tabs(const Workspace& ws, Start_Helper& into) {
    into.saved.assign(ws.data.open.begin(), ws.data.open.end());
    into.saved_active = ws.data.active;
}

// The key bindings read, taken by app_init.
void _take_keys(App& app, Start_Files& files) {
    app.keymap_dir = files.keys_dir;
    app.keymap_path = files.keys_path;
    keymap_apply(app, files.keys_read, files.keys_text);
    files.keys_text = {};
}

// The files did not answer: the defaults stand, and nothing is written
// where they are (the writes would hang as the reads did), until the next
// start reads them.
void _start_without_files(App& app, const std::string& stuck) {
    logf(Log_Level::Warn, "app", "%q has not answered; starting with the default settings, which are not saved", stuck);
    app.ws.written = _ws_written;
    app.ws.tell = _ws_tell;
    app.ws.data.selected_project = -1;
    app.ws.load_note = format("%s has not answered: the default settings are used, and changes to them are not "
                              "saved until the program is started again",
                              utf8_shown_line(stuck));
}

// git finds the repositories to open (and their histories start) on a
// thread of its own: it waits mostly for git, and nothing waits for it, as
// git may not answer for a long time (a network mount). The paths are known
// to tab_open before this returns.
void _start_prefetch(Start_Helper& helper) {
    std::vector<std::string> all = helper.saved;
    all.insert(all.end(), start_paths.begin(), start_paths.end());
    helper.prefetch = tabs_prefetch_start(all);
}

void _helper_main(Start_Helper& helper, std::shared_ptr<Start_Files> files) {
    _start_workers_and_ui(g_app);
    helper.ui_ready.release();  // app_init touches the UI context only after this
    _read_files(*files);
    std::lock_guard<std::mutex> guard(files->lock);
    if (files->given_up) return;  // the program went on without them
    _note_saved_tabs(files->ws, helper);
    _start_prefetch(helper);
    startup_trace::note("workspace");
    helper.ready.release();  // app_init takes the files only after this
}

void _fonts_main(Start_Helper& helper) {
    _prepare_fonts(helper.fonts);
    for (bool dark : {false, true}) helper.icons[dark] = app_icon_pixels(kIconSize, theme_palette(dark).accent);
    startup_trace::note("fonts");
    helper.scale_known.acquire();
    if (helper.scale > 0) _warm_glyphs(helper.fonts, helper.scale);
    startup_trace::note("glyphs");
}

// The window's icon, drawn with our own renderer in the theme's accent.
void _set_window_icons(const Theme& theme) {
    std::vector<u32>& made = g_helper.icons[theme.dark];
    const Color drawn = theme_palette(theme.dark).accent;
    const bool same_accent = std::memcmp(&drawn, &theme.accent, sizeof drawn) == 0;
    std::vector<u32> pixels = !made.empty() && same_accent ? std::move(made) : app_icon_pixels(kIconSize, theme.accent);
    for (std::vector<u32>& v : g_helper.icons) v = {};
    if (!pixels.empty()) window::set_icon(pixels.data(), kIconSize, kIconSize);
}

// The fonts, from their helper when there is one.
void _take_fonts(Theme& theme) {
    if (!g_helper.fonts_started) {
        _prepare_fonts(theme);
        return;
    }
    if (g_helper.fonts_thread.joinable()) g_helper.fonts_thread.join();
    const Theme& from = g_helper.fonts;
    theme.font_ui = from.font_ui;
    theme.font_ui_semibold = from.font_ui_semibold;
    theme.font_small = from.font_small;
    theme.font_caption = from.font_caption;
    theme.font_title = from.font_title;
    theme.font_mono = from.font_mono;
    theme.font_mono_bold = from.font_mono_bold;
}

}  // namespace

App* app_ptr = nullptr;

void app_start_fonts() {
    if (g_helper.fonts_started) return;
    g_helper.fonts_started = true;
    g_helper.fonts_thread = std::thread(_fonts_main, std::ref(g_helper));
}

void app_start_helper() {
    app_start_fonts();
    if (g_helper.started) return;
    g_helper.started = true;
    g_helper.thread = std::thread(_helper_main, std::ref(g_helper), g_helper.files);
}

void app_window_showing(void*) {
    // The fonts and the first frame's glyphs: waited for before the window
    // shows, not after, where the window would stand without its picture.
    if (!g_helper.fonts_thread.joinable()) return;
    g_helper.give_scale(window::scale());
    g_helper.fonts_thread.join();
}

void app_window_created(void*, f32 scale) {
    if (g_helper.fonts_thread.joinable()) g_helper.give_scale(scale);
}

void app_stop_helper() {
    g_helper.give_scale(0);  // no window: nothing to warm
    if (g_helper.fonts_thread.joinable()) g_helper.fonts_thread.join();
    if (!g_helper.started) return;
    if (g_helper.thread.joinable()) g_helper.thread.join();
    process_shutdown();  // a git that does not answer is not waited for
    app_end_prefetch();
    tabs_prefetch({});  // stops the histories it started
    jobs_stop();  // the workers it started, which no app_init took
}

void app_end_prefetch() {
    if (g_helper.prefetch.joinable()) g_helper.prefetch.join();
}

std::vector<std::string> start_paths;

bool app_ready() { return app_ptr && app_ptr->ready; }

void app_heap_init() {
#if defined(__GLIBC__)
    // Large blocks (a sidebar list, ref trees, a snapshot's memory) come and
    // go with every refresh, made on one thread and freed on another. Mapped
    // on their own, their pages go back to the system as they are freed;
    // left to itself the allocator raises this threshold at the first such
    // free and keeps later ones in its heaps, and with many refs the
    // resident size grows with every change of refs.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void app_init(void*) {
    App& app = g_app;
    app_heap_init();
    system_dark_flag = window::system_dark_known();
    // The dark palette until the workspace's choice is applied below.
    app.theme = theme_palette(true);

    app_ptr = &app;
    if (g_helper.fonts_started) g_helper.give_scale(window::scale());  // when the window did not say it earlier
    Start_Files& files = *g_helper.files;
    bool have_files = true;
    if (g_helper.started) {
        g_helper.ui_ready.acquire();
        have_files = g_helper.ready.try_acquire_for(kFilesWait);
        std::string stuck;
        if (!have_files) {
            std::lock_guard<std::mutex> guard(files.lock);
            have_files = g_helper.ready.try_acquire();  // read just now
            files.given_up = !have_files;
            stuck = files.reading;
        }
        if (have_files) {
            g_helper.thread.join();  // it ends as it makes ready
        } else {
            g_helper.thread.detach();  // held by a file that does not answer
            _start_without_files(app, stuck);
            _start_prefetch(g_helper);
        }
    } else {
        _start_workers_and_ui(app);
        _read_files(files);
        _note_saved_tabs(files.ws, g_helper);
        _start_prefetch(g_helper);  // while the settings below are applied
    }
    if (have_files) app.ws = std::move(files.ws);

    app.sidebar_width = 250;
    app.active = -1;
    app.retired.reserve(4);
    app.tabs.reserve(8);

    model_completions_install();  // what the views do when the repository model reports

    std::vector<std::string_view> paths(start_paths.begin(), start_paths.end());
    logf(Log_Level::Debug, "app", "start-up paths %q", std::span<const std::string_view>(paths));

    theme_apply(app);
    ai_init(app);  // the provider from the workspace; queues the AI tool search
    ai_uses_install();  // what finished AI runs and the Replace_Message answer lead to
    // The defaults, then "keybindings.json" over them.
    if (have_files) _take_keys(app, files);
    else app.bindings = default_bindings();
    // A workspace file that could not be used was kept or left alone; the
    // user hears of it, not only the log.
    if (!app.ws.load_note.empty()) toast_error(app.ws.load_note);

    app.project = app.ws.data.selected_project;

    // A repository git has not found yet opens its tab as opening; its
    // result opens it later, whenever git answers.
    const std::vector<std::string> saved = std::move(g_helper.saved);
    for (const std::string& p : saved) tab_open(app, p, false);
    if (start_paths.empty()) {
        if (!app.tabs.empty()) tab_activate(app, _saved_active(app, g_helper.saved_active));
    } else {
        for (const std::string& p : start_paths) tab_open(app, p, true);
    }
    tabs_prefetch({});
    // The fonts after the tabs: when their helper was not started and they
    // are made here, the tabs' first refreshes run meanwhile; what git
    // answered by then is taken before the first frame.
    _take_fonts(app.theme);
    tabs_prefetch_settle(app);
    if (app.tabs.empty()) show_home(app);
    logf(Log_Level::Debug, "app", "ready with %d tabs, active %d", i64(app.tabs.size()), app.active);

    app.ready = true;
    window::request_redraw();
}

void app_first_frame_shown() {
    if (!app_ptr) return;
    _set_window_icons(app_ptr->theme);
    update_check_maybe(*app_ptr);
}

bool _clipboard_set(void*, std::string_view text) { return window::clipboard_set(text); }

void _clipboard_get(void*) {
    if (!app_ptr) return;
    // An empty clipboard delivers nothing (paste_deliver ignores it).
    paste_deliver(app_ptr->ui, window::clipboard_get());
}

void register_fonts(Theme& theme) {
    std::string_view ui = font_ui_family(), mono = font_mono_family();
    theme.font_ui = font_register(Font_Desc{ui, 10, 0, false});
    theme.font_ui_semibold = font_register(Font_Desc{ui, 10, 3, false});
    theme.font_small = font_register(Font_Desc{ui, 8.75f, 0, false});
    theme.font_caption = font_register(Font_Desc{ui, 8.5f, 4, false});
    theme.font_title = font_register(Font_Desc{ui, 12.5f, 3, false});
    theme.font_mono = font_register(Font_Desc{mono, 9.5f, 0, false});
    theme.font_mono_bold = font_register(Font_Desc{mono, 9.5f, 4, false});
    logf(Log_Level::Debug, "app", "fonts %q and %q", ui, mono);
}

Ui_Procs measuring_procs() {
    Ui_Procs procs;
    procs.text_width = _text_width;
    procs.text_x_at = _text_x_at;
    procs.text_offset_at = _text_offset_at;
    procs.font_line_height = _font_line_height;
    procs.caret_positions = _caret_positions;
    procs.font_sized = _font_sized;
    return procs;
}

}  // namespace brenvik
