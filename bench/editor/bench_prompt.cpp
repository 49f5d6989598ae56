// A key in the AI prompt editor against a key in the commit description, each
// holding the same 64 KiB text: whole frames of the program (recorded by
// app_frame with real fonts and drawn by the real renderer into an image),
// from the frame of the key until the program asks for no further frame.
// Keys alternate between the two editors. Prints, per key, the UI thread's
// CPU time of the frame that takes the key and of the frames after it
// (median, 10th and 90th percentiles), the frames drawn and the workspace
// writes. Goal: the prompt's key costs about what the description's does
// (ratio about 1), with the same frames, and one write per key.
#include <cairo.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/appearance.h"
#include "app/keys/keymap.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/settings/settings.h"
#include "app/tab.h"
#include "app/views/changes.h"
#include "app/views/model_completions.h"
#include "bench_posted.h"
#include "bench_tab.h"
#include "bench_util.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/buffer/rope_text.h"
#include "editor/platform/gfx/gfx.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

constexpr int kKeys = 40;
constexpr f32 kW = 1200, kH = 800;
constexpr std::string_view kLine = "Say what changed and why.";

f64 thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return f64(t.tv_sec) * 1e3 + f64(t.tv_nsec) / 1e6;
}

f64 percentile(std::vector<f64> v, f64 p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, usize(p * f64(v.size())))];
}

std::string temp_dir(const char* name) {
    std::string t = std::string("/tmp/bench-prompt-") + name + "-XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}

struct Rig {
    App app;
    Tab tab;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kW), int(kH));
    std::string config = temp_dir("config"), repo = temp_dir("repo");
    f64 clock = 1.0;

    Rig() {
        if (config.empty() || repo.empty() ||
            !bench::sh("cd " + repo + " && git init -q && echo base > base.txt && git add base.txt && "
                       "git -c user.name=b -c user.email=b@b commit -qm base && echo change >> base.txt"))
            std::exit(1);
        app_ptr = &app;
        app.theme = theme_palette(true);
        register_fonts(app.theme);
        Ui_Procs p = measuring_procs();
        p.clock = [](void* u) { return static_cast<Rig*>(u)->clock; };
        p.user = this;
        init(app.ui, p, &app.theme);
        app.ws.dir = config;
        app.ws.path = config + "/workspace.json";
        ws_load(app.ws);
        app.ws.data.last_update_check = i64(std::time(nullptr));
        app.keymap_dir = config;
        app.keymap_path = config + "/keybindings.json";
        keymap_load(app);
        app.ready = true;

        bench::open_changes(app, tab, repo);
        refresh_request(app);
        bench::posted_pump_until([&] { return !tab.refresh_in_flight && tab.snapshot; });
    }
    ~Rig() {
        _settings_prompts_unload(app);
        bench::close_changes(app, tab);
        cairo_surface_destroy(surface);
        bench::sh("rm -rf " + config + " " + repo);
    }

    // One frame as the paint callback draws it; true when it asks for another.
    bool frame() {
        clock += 1.0 / 60;
        bench::posted_pump_until([] { return false; }, std::chrono::milliseconds(0));
        last_frame = bench::Clock::now();
        const bool more = app_frame(kW, kH);
        present_surface(surface, 1, &app.ui.main_list, &app.ui.overlay_list);
        app.temp.release();
        return more;
    }
    // Frames until one asks for no other; how many were drawn (at most 60).
    // As in the running program, a frame that asks for another gets it 16 ms
    // later, and what other threads post meanwhile (the workspace writer's
    // word that it wrote) runs before it: frames drawn back to back would
    // each still find that work under way and ask for yet another.
    int settle() {
        int n = 1;
        while (n < 60) {
            bench::posted_pump_until([] { return false; },
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         last_frame + kFrameGap - bench::Clock::now()));
            if (!frame()) break;
            ++n;
        }
        return n;
    }
    bench::Clock::time_point last_frame = bench::Clock::now();
    static constexpr std::chrono::milliseconds kFrameGap{16};

    // Clicks the first drawn line showing `text`.
    bool click_line(std::string_view text) {
        const Paint_List& list = app.ui.main_list;
        for (const Command& c : list.commands) {
            if (c.kind != Command_Kind::Text) continue;
            auto bytes = list.text.slice(c.range.start, c.range.count);
            if (std::string_view(bytes.data(), bytes.size()) != text) continue;
            app.ui.mouse = Point{c.origin.x + 20, c.origin.y + 6};
            app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
            app.ui.click_count = 1;
            frame();
            app.ui.mouse_down[0] = false;
            app.ui.mouse_released[0] = true;
            settle();
            return true;
        }
        return false;
    }

    void show_prompts(bool on, u64 focus = 0) {
        app.settings_open = on;
        if (on && app.settings.section != Settings_Section::Prompts)
            settings_section_change(app, Settings_Section::Prompts);
        if (focus) app.ui.focus = focus;
        settle();
    }
};

std::string paragraph() {
    std::string text;
    while (text.size() < 64 * 1024) text += std::string(kLine) + "\n";
    return text;
}

struct Key_Cost {
    std::vector<f64> key_cpu_ms, key_wall_ms, after_cpu_ms;
    int frames = 0, writes = 0, keys = 0;
};

std::string file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

// Types one character: the frame that takes it, then the frames until the
// program rests.
void key(Rig& rig, Key_Cost& cost) {
    const std::string before = file_stamp(rig.app.ws.path);
    rig.app.ui.text = "x";
    const f64 t0 = thread_cpu_ms();
    const auto w0 = bench::Clock::now();
    const bool more = rig.frame();
    cost.key_wall_ms.push_back(bench::ms_since(w0));
    const f64 t1 = thread_cpu_ms();
    const int frames = 1 + (more ? rig.settle() : 0);
    cost.key_cpu_ms.push_back(t1 - t0);
    cost.after_cpu_ms.push_back(thread_cpu_ms() - t1);
    cost.frames += frames;
    ws_settle(rig.app.ws);  // the writer thread has written what the frames handed it
    cost.writes += file_stamp(rig.app.ws.path) != before;
    ++cost.keys;
}

void report(const char* name, const Key_Cost& c) {
    std::printf("%s: key frame %.2f ms CPU (p10 %.2f, p90 %.2f; wall %.2f), frames after it %.2f ms CPU (p10 %.2f, "
                "p90 %.2f), %.2f frames and %.2f workspace writes per key\n",
                name, bench::median(c.key_cpu_ms), percentile(c.key_cpu_ms, 0.1), percentile(c.key_cpu_ms, 0.9),
                bench::median(c.key_wall_ms), bench::median(c.after_cpu_ms), percentile(c.after_cpu_ms, 0.1),
                percentile(c.after_cpu_ms, 0.9), f64(c.frames) / c.keys, f64(c.writes) / c.keys);
}

}  // namespace
}  // namespace brenvik

int main() {
    using namespace brenvik;
    bench::default_fonts();
    jobs_set_post(bench::posted_push);
    model_completions_install();  // the views hear what the model reports
    jobs_start();
    {
        Rig rig;
        const std::string text = paragraph();
        // The description: the same text, the caret in it.
        rig.show_prompts(false);
        rope_text_init(rig.tab.changes.description, text);
        rig.settle();
        // The prompt: the same text, stored.
        rig.show_prompts(true);
        Rope_Text& prompt = rig.app.settings.prompt_texts[0];
        rope_text_edit(prompt, 0, rope_length(prompt.root), text);
        rig.settle();

        Key_Cost in_prompt, in_description;
        // Each editor is clicked into once; then keys alternate, each
        // editor's focus given back as its page shows again.
        rig.show_prompts(false);
        const bool in_box = rig.click_line(kLine);
        const u64 description_focus = rig.app.ui.focus;
        rig.show_prompts(true);
        const bool in_page = rig.click_line(kLine);
        const u64 prompt_focus = rig.app.ui.focus;
        if (!in_box || !in_page || !description_focus || !prompt_focus) {
            std::fprintf(stderr, "the editors' lines were not drawn (description %d, prompt %d)\n", in_box, in_page);
            std::exit(1);
        }
        for (int i = 0; i < kKeys; ++i) {
            // The editor shows and has the keyboard, and the frames that
            // brings (its caret scrolled into view) are drawn, before the key.
            rig.show_prompts(true, prompt_focus);
            key(rig, in_prompt);
            rig.show_prompts(false, description_focus);
            key(rig, in_description);
        }
        report("prompt editor (64 KiB)     ", in_prompt);
        report("commit description (64 KiB)", in_description);
        const f64 total_p = bench::median(in_prompt.key_cpu_ms) + bench::median(in_prompt.after_cpu_ms);
        const f64 total_d = bench::median(in_description.key_cpu_ms) + bench::median(in_description.after_cpu_ms);
        std::printf("ratio prompt / description: key frame %.2f, key with the frames after it %.2f (goal about 1)\n",
                    bench::median(in_prompt.key_cpu_ms) / bench::median(in_description.key_cpu_ms), total_p / total_d);
    }
    jobs_stop();
    return 0;
}
