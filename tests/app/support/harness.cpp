/*
 * Lets a test thread play the UI thread: callbacks posted from other threads land in one
 * process-wide queue behind a mutex, and the pumping functions take them out singly and run them
 * on the caller's thread. The fixture routes posts into that queue, and on the way down closes
 * tabs and drains their last callbacks before freeing what they used. Fixed text metrics let the
 * remaining functions read a frame's paint commands back as strings, wrapped runs and boxes by
 * plain arithmetic.
 */
#include "harness.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "app/keys/keymap.h"
#include "app/repo/history.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/toast.h"
#include "app/views/model_completions.h"
#include "git/cmd.h"

namespace brenvik::harness {
namespace {

struct Posted {
    void (*proc)(void*);
    void* data;
};

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<Posted> g_queue;
// Not covered by the lock, so it must be counted and read on the pumping thread alone.
long long g_run = 0;

bool _post(void (*proc)(void*), void* data) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_queue.push_back({proc, data});
    }
    g_wake.notify_one();
    return true;
}

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return pump_until(done, {}, limit);
}

bool pump_until(const std::function<bool()>& done, const std::function<void()>& after_each,
                std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline and again after each callback, so one that
    // already holds gives true even with a zero limit. A callback is not interrupted, so a slow
    // one can overrun the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Posted p{};
        {
            // Short waits: some conditions (a file appearing, a child
            // exiting) change without anything being posted.
            std::unique_lock<std::mutex> guard(g_lock);
            if (!g_wake.wait_for(guard, std::chrono::milliseconds(20), [] { return !g_queue.empty(); })) continue;
            p = g_queue.front();
            g_queue.pop_front();
        }
        // Runs with the lock released: a callback that posts again would otherwise deadlock on the
        // non-recursive mutex.
        p.proc(p.data);
        ++g_run;
        if (after_each) after_each();
    }
    return true;
}

bool pump_until_opened(const App& app) {
    return pump_until([&] {
        return std::none_of(app.tabs.begin(), app.tabs.end(), [](const Tab* t) { return t->opening; });
    });
}

// Loops until the queue is empty, so callbacks posted by the ones it runs are run as well.
void run_posted() {
    for (;;) {
        Posted p{};
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_queue.empty()) return;
            p = g_queue.front();
            g_queue.pop_front();
        }
        p.proc(p.data);
        ++g_run;
    }
}

long long posted_run_count() { return g_run; }

void ui_init_scripted(App& app, Ui_Script& script) {
    Ui_Procs p;
    p.text_width = [](void*, u8, std::string_view t) { return 7.0f * f32(t.size()); };
    p.text_x_at = [](void*, u8, std::string_view t, i64 off) {
        return 7.0f * f32(std::clamp<i64>(off, 0, i64(t.size())));
    };
    // Adding 0.5 before truncating picks the nearest byte boundary: x = 10 gives 1, x = 11 gives
    // 2. Positions past either end clamp to 0 or the length.
    p.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
        return std::clamp<i64>(i64(x / 7.0f + 0.5f), 0, i64(t.size()));
    };
    p.font_line_height = [](void*, u8) { return 16.0f; };
    p.clipboard_set = [](void* u, std::string_view t) {
        static_cast<Ui_Script*>(u)->clipboard.assign(t);
        return true;
    };
    p.clock = [](void* u) { return static_cast<Ui_Script*>(u)->clock; };
    // The callbacks above reach the clock and clipboard through this pointer, so the script must
    // outlive their use.
    p.user = &script;
    init(app.ui, p, &app.theme);
}

void load_config(App& app, const std::string& dir) {
    app.ws.dir = dir;
    app.ws.path = dir + "/workspace.json";
    ws_load(app.ws);
    // Set after ws_load, which could otherwise replace it with a stored value.
    app.ws.data.last_update_check = i64(std::time(nullptr));
    app.keymap_dir = dir;
    app.keymap_path = dir + "/keybindings.json";
    keymap_load(app);
}

void app_ready_for_frames(App& app, Ui_Script& script, const std::string& dir) {
    ui_init_scripted(app, script);
    load_config(app, dir);
    app.sidebar_width = 250;
    app.ready = true;
}

void Ui_Thread::SetUp() {
    {
        // The queue outlives each fixture, so callbacks left by an earlier test, whose data may be
        // gone, are dropped before this one starts.
        std::lock_guard<std::mutex> guard(g_lock);
        g_queue.clear();
    }
    app_ptr = &app;
    jobs_set_post(_post);
    jobs_start();
    model_completions_install();
    (void)toasts_take();
}

void Ui_Thread::TearDown() {
    for (auto& t : tabs)
        if (std::find(app.tabs.begin(), app.tabs.end(), t.get()) != app.tabs.end()) close_tab(t.get());
    // Closed tabs' loads end with a final message that frees them.
    EXPECT_TRUE(pump_until([] { return histories_alive() == 0; }));
    jobs_stop();
    // The condition never holds, so this spends the full 50 ms running whatever was still posted,
    // before the snapshots and app_ptr go.
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    retired_snapshots_free(app);
    jobs_set_post(nullptr);
    app_ptr = nullptr;
}

Tab* Ui_Thread::open_tab(const std::string& path) {
    // Static, so tabs opened here do not share an id within the process, even across tests;
    // close_tab ends jobs by that id.
    static i64 next_id = 1;
    static i64 next_generation = 1;
    auto tab = std::make_unique<Tab>();
    tab->id = next_id++;
    tab->generation = next_generation++;
    std::pmr::monotonic_buffer_resource mem(4096);
    Open_Result r = open(path, &mem);
    // A failed open is recorded but does not stop here: the tab is still added, with opened false.
    EXPECT_TRUE(r.ok) << "cannot open " << path << ": " << r.error;
    tab->repo = r.repo;
    tab->opened = r.ok;
    // The folder it was opened on, as the program keeps it: opening again
    // (Retry, a repository that is back) opens that.
    tab->arena = arena_new();
    tab->path = arena_copy(tab->arena.get(), path);
    app.tabs.push_back(tab.get());
    app.tab = tab.get();
    app.active = i64(app.tabs.size()) - 1;
    tabs.push_back(std::move(tab));
    return app.tab;
}

// Detaches the tab's work without destroying the Tab, which the fixture's own list keeps. The
// snapshot is not freed here but handed to app.retired, for TearDown to release once the last
// callbacks have run.
void Ui_Thread::close_tab(Tab* tab) {
    jobs_end_owner(tab->id);
    history_cancel(tab->history);
    history_cancel(tab->history_loading);
    tab->history = tab->history_loading = nullptr;
    if (tab->snapshot) app.retired.push_back(tab->snapshot);
    tab->snapshot = nullptr;
    std::erase(app.tabs, tab);
    if (app.tab == tab) app.tab = app.tabs.empty() ? nullptr : app.tabs.back();
    app.active = i64(app.tabs.size()) - 1;
}


bool is_text(const Command& c) { return c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box; }

std::string_view command_text(const Paint_List& list, const Command& c) {
    auto bytes = list.text.slice(c.range.start, c.range.count);
    return {bytes.data(), bytes.size()};
}

const Command* find_shown(const Ui_Context& ui, std::string_view text, const Paint_List** list) {
    for (const Paint_List* l : {&ui.overlay_list, &ui.main_list})
        for (const Command& c : l->commands)
            if (is_text(c) && command_text(*l, c) == text) {
                if (list) *list = l;
                return &c;
            }
    return nullptr;
}

std::vector<std::string> shown_texts(const Ui_Context& ui) {
    std::vector<std::string> out;
    for (const Paint_List* l : {&ui.main_list, &ui.overlay_list})
        for (const Command& c : l->commands)
            if (is_text(c)) out.emplace_back(command_text(*l, c));
    return out;
}

// Each row is compared with the one before it: with 16-pixel lines, texts at y 40, 56 and 72 and
// the same x form one run. Other commands in between are stepped over, while the first text that
// does not fit ends the run. Starting at a middle row gives just the tail.
std::optional<Drawn_Run> drawn_run_at(const Ui_Context& ui, const Paint_List& list, i32 i) {
    if (i < 0 || i >= list.commands.count || !is_text(list.commands[i])) return std::nullopt;
    Drawn_Run run;
    const Command* last = nullptr;
    for (i32 k = i; k < list.commands.count; ++k) {
        const Command& c = list.commands[k];
        if (!is_text(c)) continue;
        if (last && !(c.origin.x == last->origin.x && c.origin.y == last->origin.y + ui_line_height(ui, last->font)))
            break;
        run.text += command_text(list, c);
        run.rows.push_back(&c);
        last = &c;
    }
    return run;
}

std::optional<Drawn_Run> drawn_run_from(const Ui_Context& ui, std::string_view start) {
    for (const Paint_List* l : {&ui.overlay_list, &ui.main_list})
        for (i32 i = 0; i < l->commands.count; ++i)
            if (std::optional<Drawn_Run> run = drawn_run_at(ui, *l, i); run && run->text.starts_with(start))
                return run;
    return std::nullopt;
}

bool shows_text(const Ui_Context& ui, std::string_view text) {
    if (find_shown(ui, text)) return true;
    for (const Paint_List* l : {&ui.overlay_list, &ui.main_list})
        for (i32 i = 0; i < l->commands.count; ++i)
            if (std::optional<Drawn_Run> run = drawn_run_at(ui, *l, i); run && run->text.starts_with(text)) {
                // The prefix may end inside a row, so rows are joined until they equal the text:
                // for rows ab, cd and ef, abcd is found but abc is not.
                std::string joined;
                for (const Command* row : run->rows) {
                    joined += command_text(*l, *row);
                    if (joined == text) return true;
                }
            }
    return false;
}

std::vector<std::string> shown_runs(const Ui_Context& ui) {
    std::vector<std::string> out;
    for (const Paint_List* l : {&ui.main_list, &ui.overlay_list})
        for (i32 i = 0; i < l->commands.count;) {
            std::optional<Drawn_Run> run = drawn_run_at(ui, *l, i);
            if (!run) {
                ++i;
                continue;
            }
            out.push_back(std::move(run->text));
            // Goes on behind the run's last row, so that its later rows do not start runs of their
            // own: rows at commands 4 and 6 continue at 7.
            i = i32(run->rows.back() - l->commands.data) + 1;
        }
    return out;
}

std::vector<Shown_Text> visible_texts(const Paint_List& list) {
    std::vector<Shown_Text> out;
    std::vector<Rect> clips;
    for (const Command& c : list.commands) {
        if (c.kind == Command_Kind::Push_Clip) {
            Rect r = list.clips[c.range.start];
            // Each stack entry is already cut to those around it, so the top alone is the
            // effective clip.
            if (!clips.empty()) r = rect_intersect(r, clips.back());
            clips.push_back(r);
        } else if (c.kind == Command_Kind::Pop_Clip) {
            if (!clips.empty()) clips.pop_back();
        } else if (is_text(c)) {
            std::string_view text = command_text(list, c);
            f32 w = 7.0f * f32(text.size());
            f32 x = c.origin.x;
            if (c.kind == Command_Kind::Text_Box) {
                // A box narrower than its text caps the width. For 4 bytes in a box 100 wide, w is
                // 28, so centring moves x by 36 and right alignment by 72.
                w = std::min(w, c.width);
                if (c.flags & kPaintCenter) x += (c.width - w) / 2;
                else if (c.flags & kPaintRight) x += c.width - w;
            }
            Rect ink{x, c.origin.y, w, 16};
            Rect visible = clips.empty() ? ink : rect_intersect(ink, clips.back());
            out.push_back(Shown_Text{std::string(text), ink, visible});
        }
    }
    return out;
}

std::vector<std::pair<Shown_Text, Shown_Text>> overlapping_texts(const Paint_List& list) {
    std::vector<Shown_Text> shown = visible_texts(list);
    std::vector<std::pair<Shown_Text, Shown_Text>> out;
    // Starting j past i keeps a text from pairing with itself. The clipped boxes are compared, so
    // parts hidden by a clip do not count.
    for (usize i = 0; i < shown.size(); ++i)
        for (usize j = i + 1; j < shown.size(); ++j)
            if (!rect_empty(rect_intersect(shown[i].visible, shown[j].visible))) out.emplace_back(shown[i], shown[j]);
    return out;
}

std::string_view toast_kind_name(Toast_Kind kind) {
    switch (kind) {
        case Toast_Kind::Info: return "Info";
        case Toast_Kind::Success: return "Success";
        case Toast_Kind::Error: return "Error";
    }
    return "?";
}

}  // namespace brenvik::harness
