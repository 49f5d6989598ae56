// The resolver screen driven frame by frame without a window: real merges
// stopped on conflicts, the harness's window-less UI context (every byte 7
// pixels wide, lines 16 high, so resolver lines are 18), scripted clicks,
// and the texts and rectangles of the last frame's paint list.
#pragma once

#include <string>
#include <vector>

#include "../resolve/resolve_fixture.h"
#include "app/resolve/merge_panes.h"
#include "app/resolve/resolver.h"
#include "ui/overlay.h"

namespace brenvik::resolver_test {

// Three conflicts five unchanged lines apart (closer ones merge into one):
// regions 1, 3 and 5.
inline std::string three_with(const char* one, const char* two, const char* three) {
    return std::string("a\n") + one + "\nc\nd\ne\nf\ng\n" + two + "\ni\nj\nk\nl\nm\n" + three + "\no\n";
}
inline const Sides kThree{"f.txt", three_with("b1", "h2", "n3"), three_with("B1o", "H2o", "N3o"),
                          three_with("B1t", "H2t", "N3t")};

inline std::string output_of(const Merge_Doc* doc) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(doc_output(doc, &mem).text);
}

inline std::string result_of(const Merge_Doc* doc) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(doc_result_text(doc, &mem));
}

class Resolver_Fixture : public Resolve_Test {
protected:
    void SetUp() override {
        Resolve_Test::SetUp();
        harness::ui_init_scripted(app, script);
        (void)toasts_take();
    }

    // A tab on a repository stopped in a merge of `files`, refreshed, with
    // `path` open in the resolver.
    Merge_View& open(const std::vector<Sides>& files, const std::string& path) { return open_in(repo, files, path); }
    Merge_View& open_in(const testkit::Git_Repo& in, const std::vector<Sides>& files, const std::string& path) {
        make_conflict(in, files);
        tab = open_tab(in.path());
        refresh(tab);
        Merge_View& v = load(tab, path);
        EXPECT_NE(v.doc, nullptr) << v.error;
        return v;
    }

    void frame() {
        script.clock += 1.0 / 60;
        begin_frame(app.ui, width, height);
        draw_merge(app, Rect{0, 0, width, height});
        tooltip.assign(app.ui.tooltip_text);
        draw_tooltip(app.ui);
        end_frame(app.ui);
        app.temp.release();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void move(f32 x, f32 y) {
        app.ui.mouse = Point{x, y};
        frame();
    }
    void click(f32 x, f32 y, Mods mods = 0) {
        app.ui.mouse = Point{x, y};
        app.ui.mods = mods;
        app.ui.mouse_down[0] = app.ui.mouse_pressed[0] = true;
        app.ui.click_count = 1;
        frame();
        app.ui.mouse_down[0] = false;
        app.ui.mouse_released[0] = true;
        frame();
        app.ui.mods = 0;
    }

    static std::string_view text_of(const Paint_List& list, const Command& c) { return harness::command_text(list, c); }
    // Every text command showing exactly `text`, in drawing order.
    std::vector<const Command*> texts(std::string_view text) const {
        std::vector<const Command*> out;
        const Paint_List& list = app.ui.main_list;
        for (const Command& c : list.commands)
            if (harness::is_text(c) && text_of(list, c) == text) out.push_back(&c);
        return out;
    }
    bool shows(std::string_view text) const { return !texts(text).empty(); }
    // Clicks the middle of the n-th drawing of `text`.
    void click_text(std::string_view text, usize n = 0, Mods mods = 0) {
        auto found = texts(text);
        ASSERT_GT(found.size(), n) << "not drawn: " << text;
        const Command& c = *found[n];
        const f32 tw = 7.0f * f32(text.size());
        f32 x = c.origin.x + 3;
        if (c.kind == Command_Kind::Text_Box) {
            if (c.flags & kPaintCenter)
                x = c.origin.x + c.width / 2;
            else if (c.flags & kPaintRight)
                x = c.origin.x + c.width - std::min(tw, c.width) / 2;
            else
                x = c.origin.x + std::min(tw, c.width) / 2;
        }
        f32 y = c.origin.y + 8;
        click(x, y, mods);
    }

    Merge_View& view() { return *tab->merge; }
    std::string git(const std::string& args) { return testkit::sh_ok("git " + args, repo.path()); }

    testkit::Git_Repo repo;
    Tab* tab = nullptr;
    harness::Ui_Script script;
    std::string tooltip;  // the tooltip a widget set in the last frame
    f32 width = 1400, height = 800;
};

}  // namespace brenvik::resolver_test
