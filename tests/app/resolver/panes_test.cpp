// The three panes on real merges: the layout that lines regions up, the side
// panes' scrolling with the result, ticking lines (with Shift ranges and
// locked conflicts), the connectors' take buttons, typing into an empty
// conflict, the chips taking a press before the result editor, and the AI
// suggestion's chip and preview.
#include <algorithm>
#include <string>
#include <vector>

#include "app/ai/types.h"
#include "app/appearance.h"
#include "real_fonts.h"
#include "resolver_fixture.h"

namespace brenvik::resolver_test {
namespace {

// Three ours lines against one theirs line in region 1.
const Sides kUneven{"u.txt", "x\nm\ny\n", "x\no1\no2\no3\ny\n", "x\nt1\ny\n"};

constexpr f32 kLine = 18;                 // 16 + 2
constexpr f32 kPaneTop = 52 + 28;         // header, pane titles
constexpr f32 kTextTop = kPaneTop + 6;    // first text line of every pane
constexpr f32 kMargin = 8;               // the panes' distance from the body's sides
f32 pane_w(f32 width) { return (width - 2 * kMargin - 88) / 3; }
f32 line_mid(i64 line) { return kTextTop + f32(line) * kLine + kLine / 2; }

class Panes : public Resolver_Fixture {
protected:
    void TearDown() override {
        ai_state().available = false;
        Resolver_Fixture::TearDown();
    }
    f32 ours_x() const { return kMargin; }
    f32 result_x() const { return kMargin + pane_w(width) + 44; }
    f32 theirs_x() const { return kMargin + 2 * pane_w(width) + 88; }
};

TEST_F(Panes, LayoutLinesRegionsUpAndSidesFollowTheScroll) {
    Merge_View& v = open({kUneven}, "u.txt");
    ASSERT_NE(v.doc, nullptr);
    std::pmr::monotonic_buffer_resource mem;
    {
        // An open conflict is as tall as its longer side (at least 34 + a line).
        Merge_Layout l = _merge_layout(v, kLine, &mem);
        ASSERT_EQ(l.blocks.size(), 3u);
        EXPECT_EQ(l.blocks[1].top, kLine);
        EXPECT_EQ(l.blocks[1].bottom - l.blocks[1].top, 3 * kLine);
        ASSERT_EQ(l.spacers.size(), 1u);
        EXPECT_EQ(l.spacers[0].line, 1);
    }
    Merge_View& w = v;  // the same view, settled
    doc_resolve(w.doc, 1, Resolution::Theirs);
    Merge_Layout l = _merge_layout(w, kLine, &mem);
    // A bar, one line of text, then two lines of space so "y" lines up.
    ASSERT_EQ(l.spacers.size(), 2u);
    EXPECT_EQ(l.spacers[0].line, 1);
    EXPECT_EQ(l.spacers[0].height, kResolutionBar);
    EXPECT_EQ(l.spacers[1].line, 2);
    EXPECT_EQ(l.spacers[1].height, 2 * kLine);
    EXPECT_EQ(l.blocks[1].bar, kResolutionBar);
    EXPECT_EQ(l.blocks[1].text, kLine);
    EXPECT_EQ(l.blocks[1].bottom, kLine + kResolutionBar + 3 * kLine);
    EXPECT_EQ(l.blocks[2].top, l.blocks[1].bottom);

    // Halfway through the block, each side is halfway through its lines.
    l.scroll = (l.blocks[1].top + l.blocks[1].bottom) / 2;
    EXPECT_FLOAT_EQ(_side_scroll(w, l, Side::Ours), (1 + 1.5f) * kLine);
    EXPECT_FLOAT_EQ(_side_scroll(w, l, Side::Theirs), 1.5f * kLine);
}

TEST_F(Panes, TickingLinesWithShiftRangesAndLockedConflicts) {
    Merge_View& v = open({kUneven}, "u.txt");
    ASSERT_NE(v.doc, nullptr);
    const Region& r = v.doc->regions[1];
    frame();
    click(14, line_mid(1));  // o1
    EXPECT_EQ(r.resolution, Resolution::Picked);
    click(14, line_mid(3), kModShift);  // o1..o3
    EXPECT_EQ(r.resolution, Resolution::Ours);
    EXPECT_EQ(output_of(v.doc), "x\no1\no2\no3\ny\n");
    frame();
    // Shift on the other side ticks only the clicked line.
    click(theirs_x() + 14, line_mid(1), kModShift);
    EXPECT_EQ(r.resolution, Resolution::Ours_Theirs);
    EXPECT_EQ(output_of(v.doc), "x\no1\no2\no3\nt1\ny\n");
    frame();
    click(14, line_mid(1));
    click(14, line_mid(3), kModShift);
    click(theirs_x() + 14, line_mid(1));
    EXPECT_EQ(r.resolution, Resolution::Unresolved) << "nothing ticked";
    EXPECT_EQ(result_of(v.doc), "x\ny\n");

    // Typed text locks the boxes.
    doc_resolve_text(v.doc, 1, "typed\n");
    frame();
    move(14, line_mid(2));
    EXPECT_EQ(tooltip, "Edited by hand: Reset the conflict to pick lines");
    click(14, line_mid(2));
    EXPECT_EQ(r.resolution, Resolution::Custom);
    EXPECT_EQ(result_of(v.doc), "x\ntyped\ny\n");
}

// Each of the three panes shows its whole frame inside the body, at the
// widths the resolver gets beside the sidebar in the usual windows (1440
// and 1200 wide) and in the smallest: none runs into the window's edge.
TEST_F(Panes, EveryPaneShowsItsWholeFrameInsideTheWindow) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    for (f32 w : {1189.0f, 949.0f, 549.0f}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        width = w;
        frames(2);
        // The smallest pane gives the header's commands a second row.
        const f32 top = w < 600 ? kPaneTop + 36 : kPaneTop, bottom = height;
        std::vector<Rect> frames_drawn;
        for (const Command& c : app.ui.main_list.commands)
            if (c.kind == Command_Kind::Stroke_Round_Rect && c.rect.y == top && c.rect.h > 200)
                frames_drawn.push_back(c.rect);
        ASSERT_EQ(frames_drawn.size(), 3u) << "OURS, RESULT and THEIRS each framed";
        std::sort(frames_drawn.begin(), frames_drawn.end(), [](Rect a, Rect b) { return a.x < b.x; });
        for (const Rect& r : frames_drawn) {
            EXPECT_EQ(r.w, frames_drawn[0].w) << "three equal panes";
            EXPECT_GE(r.x, 1.0f);
            EXPECT_LE(r.x + r.w, w - 1) << "its right edge shows";
            EXPECT_LE(r.y + r.h, bottom - 1) << "its bottom edge shows";
        }
        EXPECT_EQ(frames_drawn[2].x, theirs_x());
    }
}

// However narrow the result pane (the smallest window leaves it about 150
// pixels), every chip of an open conflict is drawn whole inside it and
// resolves, beside the row's "Conflict" label; the hint comes in one line
// where it fits, else broken into lines.
TEST_F(Panes, EveryChipOfAnOpenConflictStaysInReach) {
    struct Case {
        f32 width;
        bool hint;  // in one line
    } cases[] = {{1400, true}, {800, false}, {549, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width);
        testkit::Git_Repo fresh;
        Merge_View& v = open_in(fresh, {kThree}, "f.txt");
        ASSERT_NE(v.doc, nullptr);
        width = c.width;
        frames(2);
        const f32 left = result_x(), right = result_x() + pane_w(width);
        auto shown = harness::visible_texts(app.ui.main_list);
        for (std::string_view chip : {"Ours", "Theirs", "Both", "Base"}) {
            // The first drawing of the label in the result pane: region 1's.
            auto it = std::find_if(shown.begin(), shown.end(), [&](const harness::Shown_Text& t) {
                return t.text == chip && t.ink.x >= left && t.ink.x < right;
            });
            ASSERT_NE(it, shown.end()) << chip;
            EXPECT_NEAR(it->visible.w, it->ink.w, 0.01) << chip << " is cut";
        }
        EXPECT_TRUE(shows("Conflict"));
        EXPECT_EQ(shows("Tick lines in Ours or Theirs, or click here to type"), c.hint);
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [](const harness::Shown_Text& t) { return t.text.starts_with("Tick lines"); }))
            << "its first words";
        click_text("Base", 0);
        EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Base);
        width = 1400;
    }
}

// Whether a fitted text shows whole at `scale`: drawn alone, in its box, as
// with no ellipsis allowed.
bool drawn_whole(const Command& c, std::string_view text, f32 scale) {
    if (c.kind != Command_Kind::Text_Box) return true;  // never shortened
    Paint_List one;
    begin(&one);
    const Align align = c.flags & kPaintCenter ? Align::Center : c.flags & kPaintRight ? Align::Right : Align::Left;
    text_fit(&one, Rect{0, 0, c.width, 30}, text, Color{1, 1, 1, 1}, c.font, align);  // light on the dark canvas
    one.commands[0].origin = Point{0, 4};
    return test::drawn_uncut(one, 0, scale, int((c.width + 2) * scale), int(30 * scale));
}

// In real fonts, at 1x and 2x, from the smallest window (800 pixels: the
// resolver gets 599 beside the sidebar, 549 beside a wider one) to the
// default 1440: an open conflict keeps its "Conflict" label, its chips and
// its whole hint, none of them cut, none over another text or over another
// row's pill, and the first conflict's pill, shadow included, clear of the
// result pane's border.
TEST_F(Panes, AnOpenConflictKeepsEveryLabelWholeAndClearAtEveryWidth) {
    const Theme& real = test::real_theme();
    for (u8 Theme::*font : {&Theme::font_ui, &Theme::font_ui_semibold, &Theme::font_small, &Theme::font_caption,
                            &Theme::font_title, &Theme::font_mono, &Theme::font_mono_bold})
        app.theme.*font = real.*font;
    Ui_Procs procs = test::real_procs();
    procs.clock = [](void* u) { return static_cast<harness::Ui_Script*>(u)->clock; };
    procs.user = &script;
    init(app.ui, procs, &app.theme);
    // Conflicts on the first line and further down.
    const Sides top{"top.txt", "a\nb\nc\nd\ne\nf\ng\nh\n", "A1o\nb\nc\nd\ne\nf\nG2o\nh\n",
                    "A1t\nb\nc\nd\ne\nf\nG2t\nh\n"};
    Merge_View& v = open({top}, "top.txt");
    ASSERT_NE(v.doc, nullptr);
    ASSERT_EQ(v.doc->regions[0].kind, Hunk_Kind::Conflict);
    constexpr std::string_view kHint = "Tick lines in Ours or Theirs, or click here to type";
    const std::string_view labels[] = {"Conflict", "Ours", "Theirs", "Both", "Base"};
    height = 600;
    for (f32 w : {549.0f, 599.0f, 700.0f, 850.0f, 1000.0f, 1189.0f}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        width = w;
        frames(2);
        Paint_List& list = app.ui.main_list;
        std::vector<Rect> frames_drawn;
        for (const Command& c : list.commands)
            if (c.kind == Command_Kind::Stroke_Round_Rect && c.rect.h > 200) frames_drawn.push_back(c.rect);
        ASSERT_EQ(frames_drawn.size(), 3u);
        std::sort(frames_drawn.begin(), frames_drawn.end(), [](Rect a, Rect b) { return a.x < b.x; });
        const Rect pane = frames_drawn[1];
        const Rect inner{pane.x + 1, pane.y + 1, pane.w - 2, pane.h - 2};
        auto inside = [&](Rect r) {
            return r.x >= inner.x && r.y >= inner.y && r.x + r.w <= inner.x + inner.w && r.y + r.h <= inner.y + inner.h;
        };

        // Every text of the result pane where its letters are, whole in
        // view; the pills of the conflicts' chip rows.
        struct Ink {
            i32 at;
            std::string_view text;
            Rect r;
        };
        std::vector<Ink> inks;
        std::vector<Rect> pills;
        for (i32 k = 0; k < list.commands.count; ++k) {
            const Command& c = list.commands[k];
            if (c.kind == Command_Kind::Fill_Round_Rect && c.rect.h == 24 && c.rect.x > pane.x &&
                c.rect.x < pane.x + pane.w)
                pills.push_back(c.rect);
            if (!harness::is_text(c) || c.origin.x < pane.x || c.origin.x >= pane.x + pane.w) continue;
            std::string_view t = harness::command_text(list, c);
            f32 tw = ui_text_width(app.ui, c.font, t), x = c.origin.x;
            if (c.kind == Command_Kind::Text_Box) {
                if (c.flags & kPaintCenter) x += (c.width - std::min(tw, c.width)) / 2;
                tw = std::min(tw, c.width);
            }
            Rect r{x, c.origin.y, tw, ui_line_height(app.ui, c.font)};
            if (inside(r)) inks.push_back(Ink{k, t, r});
        }
        std::string hint_words;
        for (const Ink& i : inks) {
            const bool label = std::find(std::begin(labels), std::end(labels), i.text) != std::end(labels);
            const bool hint_line = !label && i.text.size() > 3 && kHint.find(i.text) != std::string_view::npos;
            if (!label && !hint_line) continue;
            if (hint_line) hint_words += std::string(i.text) + " ";
            for (f32 scale : {1.0f, 2.0f})
                EXPECT_TRUE(drawn_whole(list.commands[i.at], i.text, scale))
                    << "\"" << i.text << "\" is cut at " << scale << "x";
            if (!hint_line) continue;
            for (const Rect& p : pills)
                EXPECT_TRUE(rect_empty(rect_intersect(p, i.r))) << "a pill lies over \"" << i.text << "\"";
        }
        for (std::string_view label : labels)
            EXPECT_EQ(std::count_if(inks.begin(), inks.end(), [&](const Ink& i) { return i.text == label; }), 2)
                << "\"" << label << "\" whole in both open conflicts";
        EXPECT_EQ(hint_words, std::string(kHint) + " " + std::string(kHint) + " ") << "the whole hint of each";
        for (usize i = 0; i < inks.size(); ++i)
            for (usize j = i + 1; j < inks.size(); ++j)
                EXPECT_TRUE(rect_empty(rect_intersect(inks[i].r, inks[j].r)))
                    << "\"" << inks[i].text << "\" and \"" << inks[j].text << "\" overlap";
        ASSERT_FALSE(pills.empty());
        for (const Rect& p : pills) {
            if (p.y > pane.y + 100) continue;  // the first conflict's
            EXPECT_TRUE(inside(Rect{p.x - 4, p.y - 4, p.w + 8, p.h + 8}))
                << "a pill at " << p.x << "," << p.y << " " << p.w << "x" << p.h << " reaches the border";
        }
    }
}

// A settled conflict's bar keeps its label and every chip whole inside the
// result pane at the widths an 800-pixel window leaves the resolver (599
// beside the sidebar, 549 beside a wider one), each chip still resolves, and
// no chip lies over the conflict's text. Only the longest label, beside the
// wider sidebar, is wider than the whole pane and is shortened.
TEST_F(Panes, EveryChipOfAResolutionBarStaysInReach) {
    const Sides one{"s.txt", "a\nm\nz\n", "a\nO\nz\n", "a\nT\nz\n"};
    Merge_View& v = open({one}, "s.txt");
    ASSERT_NE(v.doc, nullptr);
    struct Setting {
        Resolution resolution;
        std::string_view label;
    } settings[] = {{Resolution::Base, "Base"}, {Resolution::Theirs_Ours, "Both, theirs first"}};
    struct Chip_Click {
        std::string_view chip;
        Resolution want;
    } chips[] = {{"Reset", Resolution::Unresolved},
                 {"Ours", Resolution::Ours},
                 {"Theirs", Resolution::Theirs},
                 {"Both", Resolution::Ours_Theirs}};
    for (f32 w : {1400.0f, 599.0f, 549.0f}) {
        width = w;
        const f32 left = result_x(), right = result_x() + pane_w(width);
        for (const Setting& s : settings) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", " << s.label);
            doc_resolve(v.doc, 1, s.resolution);
            frames(2);
            auto shown = harness::visible_texts(app.ui.main_list);
            std::vector<std::string_view> wanted{s.label};
            for (const Chip_Click& c : chips) wanted.push_back(c.chip);
            const bool label_fits = !(w == 549.0f && s.resolution == Resolution::Theirs_Ours);
            for (std::string_view text : wanted) {
                if (text == s.label && !label_fits) continue;
                auto it = std::find_if(shown.begin(), shown.end(), [&](const harness::Shown_Text& t) {
                    return t.text == text && t.ink.x >= left - 1 && t.ink.x < right;
                });
                ASSERT_NE(it, shown.end()) << text;
                EXPECT_NEAR(it->ink.w, 7.0f * f32(text.size()), 0.01) << text << " is cut";
                EXPECT_NEAR(it->visible.w, it->ink.w, 0.01) << text << " runs out of the pane";
                EXPECT_LE(it->ink.x + it->ink.w, right - 1) << text;
            }
            auto in_pane = [&](const harness::Shown_Text& t) { return t.ink.x >= left - 1 && t.ink.x < right; };
            for (const auto& [a, b] : harness::overlapping_texts(app.ui.main_list))
                if (in_pane(a) && in_pane(b)) ADD_FAILURE() << "\"" << a.text << "\" lies over \"" << b.text << "\"";
            for (const Chip_Click& c : chips) {
                doc_resolve(v.doc, 1, s.resolution);
                frames(2);
                click_text(c.chip, 0);
                EXPECT_EQ(v.doc->regions[1].resolution, c.want) << c.chip;
            }
        }
    }
}

// What a text command is drawn on, as seen: the theme's background with
// every fill drawn before the text over its middle laid on it.
Color ground_of(const Paint_List& list, const Command& t, Color background) {
    const f32 w = std::min(t.width > 0 ? t.width : 1e9f, 7.0f * f32(t.range.count));
    const f32 cx = t.origin.x + w / 2, cy = t.origin.y + 8;
    Color g = background;
    for (const Command& c : list.commands) {
        if (&c == &t) break;
        const bool fill = c.kind == Command_Kind::Fill_Rect || c.kind == Command_Kind::Fill_Round_Rect;
        if (!fill || !rect_contains(c.rect, cx, cy)) continue;
        g = color_mix(g, c.colour, std::clamp(c.colour.a, 0.0f, 1.0f));
        g.a = 1;
    }
    return g;
}

// Every label of a conflict's pill and of a resolution bar reads at 4.5:1 or
// better on what it is drawn on, current or not, hovered or not, in the
// light and the dark theme.
TEST_F(Panes, ConflictChipLabelsReadOnTheirChips) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    ai_state().available = true;
    const Theme fonts = app.theme;
    const std::string_view labels[] = {"Conflict", "Ours", "Theirs", "Both", "Base", "Suggest", "Reset"};
    for (bool dark : {false, true}) {
        app.theme = theme_palette(dark);
        app.theme.font_small = fonts.font_small, app.theme.font_caption = fonts.font_caption;
        app.theme.font_mono = fonts.font_mono, app.theme.font_ui = fonts.font_ui;
        app.theme.font_ui_semibold = fonts.font_ui_semibold;
        // Open conflicts, region 1 current; then region 1 settled and
        // current beside region 3 settled and not.
        for (bool settled : {false, true}) {
            if (settled) {
                doc_resolve(v.doc, 1, Resolution::Ours);
                doc_resolve(v.doc, 3, Resolution::Theirs);
            }
            v.current = 1;
            app.ui.mouse = Point{-100, -100};
            frames(2);
            const f32 left = result_x(), right = result_x() + pane_w(width);
            std::vector<Point> places;
            for (const Command& c : app.ui.main_list.commands)
                if (harness::is_text(c) && c.origin.x >= left && c.origin.x < right &&
                    std::find(std::begin(labels), std::end(labels), text_of(app.ui.main_list, c)) != std::end(labels))
                    places.push_back(Point{c.origin.x + 3, c.origin.y + 8});
            ASSERT_GE(places.size(), settled ? 11u : 15u);
            // Each label as drawn idle, then with the pointer on it.
            for (usize k = 0; k <= places.size(); ++k) {
                if (k > 0) {
                    move(places[k - 1].x, places[k - 1].y);
                    frame();
                }
                const Paint_List& list = app.ui.main_list;
                for (const Command& c : list.commands) {
                    if (!harness::is_text(c) || c.origin.x < left || c.origin.x >= right) continue;
                    std::string_view text = text_of(list, c);
                    if (std::find(std::begin(labels), std::end(labels), text) == std::end(labels)) continue;
                    EXPECT_GE(contrast_ratio(c.colour, ground_of(list, c, app.theme.background)), kLegibleContrast)
                        << (dark ? "dark" : "light") << (settled ? ", settled" : ", open") << ": \"" << text
                        << "\" at " << c.origin.x << "," << c.origin.y << (k > 0 ? ", hovered" : "");
                }
            }
            if (settled) {
                doc_resolve(v.doc, 1, Resolution::Unresolved);
                doc_resolve(v.doc, 3, Resolution::Unresolved);
            }
        }
    }
}

TEST_F(Panes, ConnectorsTakeASide) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    frame();
    // The take buttons sit centred on the side's lines of each conflict.
    click(ours_x() + pane_w(width) + 16, line_mid(1));
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Ours);
    EXPECT_EQ(v.current, 1);
    frame();
    move(theirs_x() - 16, line_mid(7));
    EXPECT_EQ(tooltip, "Take theirs");
    click(theirs_x() - 16, line_mid(7));
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Theirs);
    EXPECT_EQ(v.current, 3);
}

TEST_F(Panes, TypingIntoAnEmptyConflict) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    frame();
    EXPECT_FALSE(shows("Type the resolution…"));
    // Below the chip row of region 1's block (its top is one line down).
    click(result_x() + 200, kTextTop + kLine + 44);
    EXPECT_EQ(v.current, 1);
    frame();
    EXPECT_TRUE(shows("Type the resolution…"));
    app.ui.text = "typed";
    frame();
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Custom);
    EXPECT_EQ(result_of(v.doc).substr(0, 8), "a\ntyped\n");
}

// The controls over the result take a press before the editor under them:
// the editor gets neither focus nor a caret, so the next key edits nothing,
// and it does not scroll the chip away before the release, even when the
// conflict is taller than the pane or press and release come in one frame.
TEST_F(Panes, ChipsTakeThePressBeforeTheEditor) {
    // Twenty lines, then a conflict of 80 lines against one.
    std::string lead;
    for (int i = 0; i < 20; ++i) lead += "l" + std::to_string(i) + "\n";
    std::string tall_ours = lead;
    for (int i = 0; i < 80; ++i) tall_ours += "o" + std::to_string(i) + "\n";
    const Sides tall{"t.txt", lead + "m\nz\n", tall_ours + "z\n", lead + "t\nz\n"};
    const f32 tall_top = 20 * kLine;  // the block's top in the result text
    struct Case {
        const char* name;
        Sides file;
        f32 height;
        f32 scroll;        // of the result before the click
        bool one_frame;    // press and release arrive together
        const char* chip;  // on the first open conflict
        Resolution want;
    } cases[] = {
        {"short conflict", kThree, 800, 0, false, "Theirs", Resolution::Theirs},
        {"short conflict, one frame", kThree, 800, 0, true, "Base", Resolution::Base},
        // The chips near the pane's top, then near its bottom.
        {"taller than the pane", tall, 300, tall_top - 20, false, "Ours", Resolution::Ours},
        {"taller than the pane, one frame", tall, 300, tall_top - 20, true, "Both", Resolution::Ours_Theirs},
        {"taller than the pane, low, one frame", tall, 300, tall_top - 180, true, "Theirs", Resolution::Theirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        height = c.height;
        testkit::Git_Repo fresh;
        Merge_View& v = open_in(fresh, {c.file}, c.file.path);
        ASSERT_NE(v.doc, nullptr);
        const i64 k = v.current;
        _result_scroll_to(app, c.scroll);
        frames(30);
        const std::string before = result_of(v.doc);
        auto found = texts(c.chip);
        ASSERT_FALSE(found.empty());
        const f32 x = found[0]->origin.x + found[0]->width / 2, y = found[0]->origin.y + 8;
        ASSERT_GT(y, kPaneTop + 6);
        ASSERT_LT(y, c.height - 10) << "the chip is in view";
        if (c.file.path == tall.path) {
            // The wheel over a chip still scrolls the result.
            app.ui.mouse = Point{x, y};
            app.ui.wheel.dy = 1;
            frames(30);
            EXPECT_EQ(_result_scroll(app), c.scroll + 3 * kLine);
            app.ui.wheel.dy = -1;
            frames(30);
            ASSERT_EQ(_result_scroll(app), c.scroll);
        }
        if (c.one_frame) {
            app.ui.mouse = Point{x, y};
            app.ui.mouse_pressed[0] = app.ui.mouse_released[0] = true;
            app.ui.click_count = 1;
            frame();
        } else {
            click(x, y);
        }
        EXPECT_EQ(v.doc->regions[usize(k)].resolution, c.want);
        EXPECT_FALSE(_result_focused(app)) << "the editor did not take the press";
        const std::string resolved = result_of(v.doc);
        EXPECT_NE(resolved, before);
        app.ui.text = "x";
        app.ui.keys.push_back(Key_Event{Key::Enter, 0, 0});
        frame();
        EXPECT_EQ(result_of(v.doc), resolved) << "typing afterwards changes nothing";
        merge_close(app);
        close_tab(tab);
    }
}

TEST_F(Panes, SuggestChipAndPreview) {
    Merge_View& v = open({kThree}, "f.txt");
    ASSERT_NE(v.doc, nullptr);
    ai_state().available = true;
    ASSERT_TRUE(v.ai_allowed);
    frame();
    EXPECT_EQ(texts("Suggest").size(), 3u);

    // Narrow result panes: an icon chip with its tooltip, then none.
    const f32 chip_y = kTextTop + kLine + 6 + 9;  // region 1's chip row
    for (f32 w : {1094.0f, 1004.0f}) {
        width = w;
        frame();
        EXPECT_FALSE(shows("Suggest")) << w;
        move(result_x() + 84 + 182 + 8 + 13, chip_y);
        EXPECT_EQ(tooltip == "Suggest a resolution with Apple Intelligence", w == 1094.0f) << w << " " << tooltip;
    }
    width = 1400;

    // While its request runs the chip is Stop, which cancels it.
    v.suggestions[1].state = Ai_Suggestion_State::Pending;
    frame();
    click_text("Stop");
    EXPECT_EQ(v.suggestions[1].state, Ai_Suggestion_State::Idle);
    EXPECT_EQ(v.current, 1);

    Ai_Suggestion& slot = v.suggestions[1];
    slot.state = Ai_Suggestion_State::Ready;
    slot.text = "one\ntwo\nthree\n";
    slot.line_count = 4;
    frame();
    for (std::string_view s : {"Accept", "Reject", "Suggested by Apple Intelligence", "one", "two", "three"})
        EXPECT_TRUE(shows(s)) << s;
    click_text("Accept");
    EXPECT_EQ(v.doc->regions[1].resolution, Resolution::Custom);
    EXPECT_EQ(output_of(v.doc).substr(0, 16), "a\none\ntwo\nthree\n") << "exactly three lines";
    EXPECT_EQ(slot.state, Ai_Suggestion_State::Idle);
    EXPECT_TRUE(slot.text.empty());
    EXPECT_EQ(v.current, 3);

    Ai_Suggestion& other = v.suggestions[3];
    other.state = Ai_Suggestion_State::Ready;
    other.text = "kept out";
    other.line_count = 1;
    frame();
    click_text("Reject");
    EXPECT_EQ(other.state, Ai_Suggestion_State::Idle);
    EXPECT_EQ(v.doc->regions[3].resolution, Resolution::Unresolved);
}

// A conflict taken from the side that holds a line of two megabytes: the
// result editor's first frame with the line lays out only what shows of it.
TEST_F(Panes, AResultWithAHugeLineLaysOutOnlyWhatShows) {
    std::string ours;
    while (ours.size() < (2u << 20)) ours += "let ours = [1, 2, 3]; ";
    Merge_View& v = open({{"huge.js", "a\nmid\nz\n", "a\n" + ours + "\nz\n", "a\ntheirs\nz\n"}}, "huge.js");
    ASSERT_NE(v.doc, nullptr);
    frame();
    doc_resolve_all(v.doc, Resolution::Ours);
    frame();
    ASSERT_NE(result_of(v.doc).find(ours), std::string::npos);
    const u64 laid_out = app.ui.measured_bytes + u64(app.ui.main_list.text.size());
    EXPECT_LT(laid_out, 64u << 10) << "bytes drawn and measured by the frame";
    bool start_shown = false;
    const Paint_List& list = app.ui.main_list;
    for (const Command& c : list.commands)
        start_shown |= harness::is_text(c) && c.origin.x > result_x() && c.origin.x < result_x() + 60 &&
                       harness::command_text(list, c).starts_with("let ours = [1, 2, 3]; let ours");
    EXPECT_TRUE(start_shown) << "the result shows the line's start";
}

// A conflict on a line of two megabytes, measured and drawn with the real
// fonts: in both side panes, at 1x and 2x, the pixels over the line numbers
// and tick boxes are what they are without the line's text, which keeps to
// the text column, cut to what shows there. Shift+wheel moves a side's text
// sideways, the numbers staying.
TEST_F(Panes, AHugeLineKeepsOffTheNumbersAndTickBoxesAtEveryScale) {
    const Theme& real = test::real_theme();
    for (u8 Theme::*font : {&Theme::font_ui, &Theme::font_ui_semibold, &Theme::font_small, &Theme::font_caption,
                            &Theme::font_title, &Theme::font_mono, &Theme::font_mono_bold})
        app.theme.*font = real.*font;
    Ui_Procs procs = test::real_procs();
    procs.clock = [](void* u) { return static_cast<harness::Ui_Script*>(u)->clock; };
    procs.user = &script;
    init(app.ui, procs, &app.theme);

    std::string ours, theirs;
    while (ours.size() < (2u << 20)) ours += "let ours = [1, 2, 3]; ";
    while (theirs.size() < (2u << 20)) theirs += "var theirs = {a: 'b'}; ";
    Merge_View& v = open({{"huge.js", "a\nmid\nz\n", "a\n" + ours + "\nz\n", "a\n" + theirs + "\nz\n"}}, "huge.js");
    ASSERT_NE(v.doc, nullptr);
    frames(2);

    std::vector<Rect> panes;
    for (const Command& c : app.ui.main_list.commands)
        if (c.kind == Command_Kind::Stroke_Round_Rect && c.rect.h > 200) panes.push_back(c.rect);
    ASSERT_EQ(panes.size(), 3u);
    std::sort(panes.begin(), panes.end(), [](Rect a, Rect b) { return a.x < b.x; });
    const Rect sides[] = {panes[0], panes[2]};

    auto huge_texts = [&] {
        std::vector<i32> out;
        const Paint_List& list = app.ui.main_list;
        for (i32 k = 0; k < i32(list.commands.size()); ++k)
            if (harness::is_text(list.commands[k]) && harness::command_text(list, list.commands[k]).size() > 100)
                out.push_back(k);
        return out;
    };
    // The gutters' pixels, rendered as the frame drew them and with the
    // long lines' texts left out.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_FALSE(huge_texts().empty()) << "the long lines are drawn";
        // Drawn whole, a line this long also takes minutes to render here.
        for (i32 k : huge_texts())
            ASSERT_LT(harness::command_text(app.ui.main_list, app.ui.main_list.commands[k]).size(), 64u << 10)
                << "only as much of a long line as can show is drawn";
        for (f32 scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale);
            const int w = int(width * scale), h = int(height * scale);
            auto render = [&] {
                // Never what an earlier render left: each draws whole.
                std::vector<u32> px(usize(w) * usize(h), 0x5a5a5a5au);
                present_pixels(px.data(), w, h, w * 4, scale, &app.ui.main_list, nullptr);
                return px;
            };
            const std::vector<u32> drawn = render();
            const std::vector<i32> huge = huge_texts();
            std::vector<Command> kept;
            for (i32 k : huge) {
                kept.push_back(app.ui.main_list.commands[k]);
                app.ui.main_list.commands[k] = Command{.kind = Command_Kind::Fill_Rect};
            }
            const std::vector<u32> without = render();
            for (usize i = 0; i < huge.size(); ++i) app.ui.main_list.commands[huge[i]] = kept[i];
            usize n = 0;
            for (const Rect& pane : sides) {
                const int x0 = int((pane.x + 1) * scale), x1 = int((pane.x + 58) * scale);
                const int y0 = int((pane.y + 1) * scale), y1 = int((pane.y + pane.h - 1) * scale);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const usize at = usize(y) * usize(w) + usize(x);
                        n += drawn[at] != without[at];
                    }
            }
            EXPECT_EQ(n, 0u) << "pixels of the long lines over the numbers and tick boxes";
        }
    };
    check("at the lines' start");

    // Sideways, far into the lines: the numbers stay where they were.
    const Command* number = nullptr;
    for (const Command* c : texts("2"))
        if (c->origin.x < sides[0].x + 60) number = c;
    ASSERT_NE(number, nullptr);
    const Point number_at = number->origin;
    app.ui.mouse = Point{sides[0].x + sides[0].w / 2, sides[0].y + 40};
    for (int i = 0; i < 40; ++i) {
        app.ui.mods = kModShift;
        app.ui.wheel.dy = 5;
        frame();
    }
    app.ui.mods = 0;
    EXPECT_GT(state(app.ui, widget_id(app.ui, "ours-x"))->offset(), 1000.0f);
    bool number_kept = false;
    for (const Command* c : texts("2")) number_kept |= c->origin.x == number_at.x && c->origin.y == number_at.y;
    EXPECT_TRUE(number_kept) << "the gutter does not scroll";
    check("scrolled sideways");
}

}  // namespace
}  // namespace brenvik::resolver_test
