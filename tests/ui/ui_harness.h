// A headless, scripted Ui_Context for the toolkit tests: a fake measurer
// (every byte 7 px wide, every line 16 px high), a clock the test advances,
// a clipboard in memory, pointer/key/text input queued per frame, and helpers
// that read back the recorded paint commands.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/overlay.h"
#include "ui/ui.h"

namespace brenvik::test {

inline constexpr f32 kCharWidth = 7;
inline constexpr f32 kLineHeight = 16;

struct Harness {
    Ui_Context ui;
    f64 clock = 1.0;
    f64 step = 1.0 / 60.0;  // time between frames
    f32 width = 800, height = 600;
    std::string clipboard;
    int clipboard_gets = 0;

    Harness() {
        Ui_Procs p;
        p.text_width = [](void*, u8, std::string_view t) { return kCharWidth * f32(t.size()); };
        p.text_x_at = [](void*, u8, std::string_view t, i64 off) {
            return kCharWidth * f32(std::clamp<i64>(off, 0, i64(t.size())));
        };
        p.text_offset_at = [](void*, u8, std::string_view t, f32 x) {
            return std::clamp<i64>(i64(x / kCharWidth + 0.5f), 0, i64(t.size()));
        };
        p.font_line_height = [](void*, u8) { return kLineHeight; };
        p.clipboard_set = [](void* u, std::string_view t) {
            static_cast<Harness*>(u)->clipboard.assign(t);
            return true;
        };
        p.clipboard_get = [](void* u) { static_cast<Harness*>(u)->clipboard_gets++; };
        p.clock = [](void* u) { return static_cast<Harness*>(u)->clock; };
        p.user = this;
        init(ui, p);
    }
    Harness(const Harness&) = delete;

    // ---- input for the next frame (as the window callbacks would record it)
    void move(f32 x, f32 y) { ui.mouse = Point{x, y}; }
    void press(int button = 0, i64 clicks = 1) {
        ui.mouse_down[button] = true;
        ui.mouse_pressed[button] = true;
        ui.click_count = clicks;
    }
    void release(int button = 0) {
        ui.mouse_down[button] = false;
        ui.mouse_released[button] = true;
    }
    void click_at(f32 x, f32 y, int button = 0) {
        move(x, y);
        press(button);
        release(button);
    }
    void key(Key k, Mods mods = 0, i32 rune = 0) { ui.keys.push_back(Key_Event{k, mods, rune}); }
    void wheel(f32 dy) { ui.wheel.dy += dy; }

    // Runs one frame: begin, the test's drawing, tooltip, toasts, end.
    bool frame(const std::function<void()>& draw = [] {}) {
        clock += step;
        begin_frame(ui, width, height);
        draw();
        draw_tooltip(ui);
        draw_toasts(ui);
        return end_frame(ui);
    }
    void frames(int n, const std::function<void()>& draw = [] {}) {
        for (int i = 0; i < n; ++i) frame(draw);
    }
};

// ---- reading back paint lists

inline int count_kind(const Paint_List& list, Command_Kind kind) {
    return int(std::count_if(list.commands.begin(), list.commands.end(),
                             [&](const Command& c) { return c.kind == kind; }));
}

inline std::string_view command_text(const Paint_List& list, const Command& c) {
    auto bytes = list.text.slice(c.range.start, c.range.count);
    return {bytes.data(), bytes.size()};
}

// The texts of all text commands, in order.
inline std::vector<std::string> texts(const Paint_List& list) {
    std::vector<std::string> out;
    for (const Command& c : list.commands)
        if (c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box) out.emplace_back(command_text(list, c));
    return out;
}

// The first text command showing exactly `s`, or null.
inline const Command* find_text(const Paint_List& list, std::string_view s) {
    for (const Command& c : list.commands)
        if ((c.kind == Command_Kind::Text || c.kind == Command_Kind::Text_Box) && command_text(list, c) == s)
            return &c;
    return nullptr;
}

}  // namespace brenvik::test
