// The UI context: clicks, hot/active claiming, blocking overlays, key taking,
// focus, paste delivery, frame timing, widget ids, state eviction and the
// state map itself, and the display text of key chords.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "core/arena.h"
#include "core/fnv.h"
#include "ui_harness.h"

namespace brenvik {
namespace {

using test::Harness;

// Runs a UI context through scripted frames and checks what one frame leaves for the next: the
// held and hovered widget, focus, overlay rects, pasted text and per-widget state. Input queued in
// the harness is seen by the following frame, and within that frame the order of drawing decides
// who takes a press or key. Many tests therefore draw the same widgets in one lambda over several
// frames and change only the input between them. Widget ids are mostly small made-up numbers, with
// 0 standing for no widget.
const Rect kA{10, 10, 100, 30};
const Rect kB{10, 50, 100, 30};

TEST(UiClick, ClickNeedsPressAndReleaseOnTheSameWidget) {
    struct Case {
        const char* name;
        Point press_at, release_at;
        bool same_frame;
        bool a_clicked, b_clicked;
    };
    const Case cases[] = {
        {"press and release on A", {20, 20}, {30, 25}, false, true, false},
        {"both in one frame", {20, 20}, {20, 20}, true, true, false},
        {"press A, release on B", {20, 20}, {20, 60}, false, false, false},
        {"press A, release outside", {20, 20}, {500, 500}, false, false, false},
        {"press outside, release on A", {500, 500}, {20, 20}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        bool a = false, b = false;
        auto draw = [&] {
            // Results are gathered with |= because a click shows up in one of up to three frames,
            // and later frames would overwrite it.
            a |= press_handling(h.ui, 1, kA).clicked;
            b |= press_handling(h.ui, 2, kB).clicked;
        };
        h.move(c.press_at.x, c.press_at.y);
        h.press();
        // Both events then arrive before the widget is drawn at all, so the click must come from a
        // single call that sees press and release together.
        if (c.same_frame) h.release();
        h.frame(draw);
        if (!c.same_frame) {
            h.move(c.release_at.x, c.release_at.y);
            // The pointer moves in a frame of its own, so the widgets see it elsewhere while the
            // button is still held, before the release arrives.
            h.frame(draw);  // dragging across
            h.release();
            h.frame(draw);
        }
        EXPECT_EQ(a, c.a_clicked);
        EXPECT_EQ(b, c.b_clicked);
        EXPECT_EQ(h.ui.active, 0u) << "a release always ends the hold";
    }
}

// A press counts on from the press before only on the same item, whatever
// the window layer counted by time and place: rows move between presses (a
// refresh lands), and the second press of a "double click" then hits
// another item.
TEST(UiClick, ADoubleClickIsTwoPressesOnTheSameItem) {
    struct Press_In {
        u64 item;       // what the press hit (0: a press no item took)
        i64 counted;    // the window layer's count
        i64 presses;    // left presses that arrived before this frame
    };
    struct Case {
        const char* name;
        std::vector<Press_In> presses;
        i64 last;  // press_clicks of the last press
    };
    // The window layer's count is only an upper hint. In "A, B, B" it says 3 at the end, but the
    // first press on B starts again at 1, so the result is 2. A press nobody took also breaks the
    // run, which is why A after it is back at 1. Two presses within one frame both belong to the
    // item that is asking.
    const Case cases[] = {
        {"twice on A", {{1, 1, 1}, {1, 2, 1}}, 2},
        {"three times on A", {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}}, 3},
        {"A, then B slid under the pointer", {{1, 1, 1}, {2, 2, 1}}, 1},
        {"A, B, B: two on B", {{1, 1, 1}, {2, 2, 1}, {2, 3, 1}}, 2},
        {"A, a press no item took, A", {{1, 1, 1}, {0, 2, 1}, {1, 3, 1}}, 1},
        {"A, then both presses of B in one frame", {{1, 1, 1}, {2, 2, 2}}, 2},
        {"twice on A, too slow or far for the window", {{1, 1, 1}, {1, 1, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.move(20, 20);
        i64 got = -1;
        for (const Press_In& p : c.presses) {
            h.press(0, p.counted);
            // Set after press() so that the case's own number is in place when the frame runs.
            h.ui.presses = p.presses;
            // For item 0 nobody asks about the press, which is what leaves it untaken.
            h.frame([&] { got = p.item ? press_clicks(h.ui, p.item) : 0; });
            h.release();
            h.frame([&] { EXPECT_EQ(press_clicks(h.ui, p.item), 0) << "no press in this frame"; });
        }
        EXPECT_EQ(got, c.last);
    }
}

TEST(UiClick, HeldWidgetBlocksOthersButItsContainerKeepsHover) {
    Harness h;
    const Rect row{0, 0, 400, 40};
    const Rect inner{300, 5, 80, 30};
    bool row_hot = false, inner_hot = false, other_hot = false;
    // The row is drawn before the button it encloses, and the third widget lies apart from both.
    auto draw = [&] {
        row_hot = hover(h.ui, 10, row);
        inner_hot = press_handling(h.ui, 11, inner).hot;
        other_hot = hover(h.ui, 12, Rect{0, 100, 400, 40});
    };
    // This point is inside both the row and the button; the button is to end up with the hold.
    h.move(310, 10);
    h.press();
    h.frame(draw);
    EXPECT_EQ(h.ui.active, 11u);
    // Drag off the button, over the row and then another widget: nothing but
    // the enclosing row may hover while the button is held.
    h.move(50, 10);
    h.frame(draw);
    EXPECT_TRUE(row_hot);
    EXPECT_FALSE(inner_hot);
    // The pointer is now inside the third widget's rect, so only the hold on the button keeps that
    // widget from being hot.
    h.move(50, 110);
    h.frame(draw);
    EXPECT_FALSE(other_hot);
}

TEST(UiClick, RowDrawnFirstLetsTheButtonInsideTakeThePress) {
    Harness h;
    const Rect row{0, 0, 400, 40};
    const Rect button_rect{300, 5, 80, 30};
    Press row_p, button_p;
    auto draw = [&] {
        row_p = press_handling(h.ui, 10, row);
        button_p = press_handling(h.ui, 11, button_rect);
    };
    h.move(310, 10);
    h.press();
    h.frame(draw);
    // The row is drawn first and cannot know that a button will follow, so both report the press.
    // The later claim replaces the earlier one in `hot` and `active`, so `pressed` alone does not
    // tell which widget keeps the hold; only the holder gets `clicked`.
    EXPECT_TRUE(row_p.pressed);
    EXPECT_TRUE(button_p.pressed);
    EXPECT_EQ(h.ui.hot, 11u);
    EXPECT_EQ(h.ui.active, 11u);
    h.release();
    h.frame(draw);
    EXPECT_TRUE(button_p.clicked);
    EXPECT_FALSE(row_p.clicked);
}

TEST(UiOverlay, RectsDrawnLastFrameBlockThePointerWhateverTheOrder) {
    Harness h;
    const Rect popup{0, 0, 200, 200};
    bool under = false, inside_popup = false;
    auto draw = [&](bool with_popup) {
        // The popup of this frame is not known yet at this point, so the test against overlays can
        // only use the rects of the frame before. That gives one frame of delay when a popup
        // appears and one more when it goes.
        under = hover(h.ui, 1, kA);  // drawn before the popup
        if (with_popup) {
            // begin_overlay returns a value that has to be handed back to the matching
            // end_overlay.
            i32 saved = begin_overlay(h.ui, popup);
            inside_popup = hover(h.ui, 2, kA);
            end_overlay(h.ui, saved);
        }
    };
    h.move(20, 20);
    h.frame([&] { draw(true); });
    EXPECT_TRUE(under) << "the popup registers only for the next frame";
    h.frame([&] { draw(true); });
    EXPECT_FALSE(under);
    EXPECT_TRUE(inside_popup) << "widgets inside an overlay ignore the blocking rects";
    h.frame([&] { draw(false); });
    EXPECT_FALSE(under) << "still blocked: the popup was drawn in the previous frame";
    h.frame([&] { draw(false); });
    EXPECT_TRUE(under);

    // An empty overlay rect (a tooltip) never blocks.
    h.frame([&] {
        // This frame registers nothing but the empty rect, so the next frame shows whether that
        // alone blocks the widget under the pointer.
        i32 saved = begin_overlay(h.ui, Rect{});
        end_overlay(h.ui, saved);
    });
    h.frame([&] { draw(false); });
    EXPECT_TRUE(under);
}

TEST(UiClip, ClipsIntersectAndLimitThePointer) {
    Harness h;
    bool in_clip = true, outside_clip = true;
    h.move(150, 20);
    h.frame([&] {
        begin_clip(h.ui, Rect{0, 0, 200, 100});
        // Reaches from x = 100 to 400 and y = 0 to 300; cut by the outer 200 x 100 clip, 100 x 100
        // pixels at x = 100 remain. The pointer at (150, 20) is inside.
        begin_clip(h.ui, Rect{100, 0, 300, 300});
        const Rect top = h.ui.clip_stack[h.ui.clip_depth - 1];
        EXPECT_EQ(top.x, 100);
        EXPECT_EQ(top.w, 100);
        EXPECT_EQ(top.h, 100);
        in_clip = mouse_in(h.ui, Rect{0, 0, 400, 400});
        end_clip(h.ui);
        // Cut by the outer clip this leaves y = 50 to 100, so the pointer at y = 20 is outside
        // although the rect asked about contains it.
        begin_clip(h.ui, Rect{0, 50, 400, 50});
        outside_clip = mouse_in(h.ui, Rect{0, 0, 400, 400});
        end_clip(h.ui);
        end_clip(h.ui);
        end_clip(h.ui);  // one too many: the stack stays at 0
        EXPECT_EQ(h.ui.clip_depth, 0);
    });
    EXPECT_TRUE(in_clip);
    EXPECT_FALSE(outside_clip);
    EXPECT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Push_Clip), 3);
    // The surplus end_clip leaves the depth at 0 but still records its command, so a list can hold
    // more pops than pushes.
    EXPECT_EQ(test::count_kind(h.ui.main_list, Command_Kind::Pop_Clip), 4);
}

TEST(UiText, TextFitCentresByTheInstalledMeasurerInTheInterfaceFont) {
    Harness h;
    h.frame([&] {
        text_fit(h.ui, Rect{0, 0, 100, 30}, "label", Color{1, 1, 1, 1}, 0, Align::Right);
        text_fit(h.ui, Rect{0, 0, 0, 30}, "no room", Color{1, 1, 1, 1}, 0, Align::Left);
        text_fit(h.ui, Rect{0, 0, 100, 30}, "", Color{1, 1, 1, 1}, 0, Align::Left);
    });
    // A rect without width and an empty text record nothing, so only the first of the three calls
    // leaves a command.
    ASSERT_EQ(h.ui.main_list.commands.count, 1);
    const Command& c = h.ui.main_list.commands[0];
    EXPECT_EQ(c.font, h.ui.theme->font_ui);
    EXPECT_EQ(c.origin.y, (30 - test::kLineHeight) / 2);
    // Alignment and cutting travel as flags on the command for the renderer to apply; the recorded
    // text is not shortened by them.
    EXPECT_TRUE(c.flags & kPaintRight);
    EXPECT_TRUE(c.flags & kPaintEllipsis);
}

TEST(UiKeys, KeyPressedTakesOnlyAnExactMatchOnce) {
    Harness h;
    h.key(Key::Enter, kModShift);
    h.key(Key::Enter);
    h.key(Key::Char, kModCtrl, 'k');
    h.frame([&] {
        // Shift+Enter is first in the queue, but modifiers must match exactly, so it is passed
        // over and the plain Enter behind it is taken.
        EXPECT_TRUE(key_pressed(h.ui, Key::Enter, 0));
        EXPECT_FALSE(key_pressed(h.ui, Key::Enter, 0)) << "the second asker gets nothing";
        ASSERT_EQ(h.ui.keys.size(), 2u);
        EXPECT_EQ(h.ui.keys[0].mods, kModShift) << "Shift+Enter is left, order kept";
        EXPECT_EQ(h.ui.keys[1].key, Key::Char);
        // Ctrl+K is queued without Shift, so asking for both modifiers must neither match nor
        // remove it.
        EXPECT_FALSE(key_pressed(h.ui, Key::Char, kModCtrl | kModShift));
    });
    EXPECT_TRUE(h.ui.keys.empty()) << "end_frame drops what nobody took";
}

TEST(UiFocus, AnUnclaimedPressClearsTheFocus) {
    Harness h;
    auto focusable = [&] {
        // Focus goes only to a widget that claims it while handling the press; being pressed does
        // not bring it by itself.
        if (press_handling(h.ui, 7, kA).pressed) claim_focus(h.ui, 7);
    };
    h.move(20, 20);
    h.press();
    h.release();
    h.frame(focusable);
    EXPECT_EQ(h.ui.focus, 7u);
    h.frame(focusable);
    EXPECT_EQ(h.ui.focus, 7u) << "no press: the focus stays";
    // Only the widget at kA is drawn, so this press lands on nothing and no one claims the focus
    // in its frame.
    h.click_at(20, 60);
    h.frame(focusable);
    EXPECT_EQ(h.ui.focus, 0u);
}

TEST(UiPaste, DeliveredTextIsOfferedForOneFrameAndEmptyTextNever) {
    Harness h;
    h.frame();
    paste_deliver(h.ui, "hello");  // between frames, as the clipboard reader does
    bool seen = false;
    h.frame([&] { seen = h.ui.paste_ready && h.ui.paste_text == "hello"; });
    EXPECT_TRUE(seen);
    h.frame([&] { seen = h.ui.paste_ready; });
    EXPECT_FALSE(seen);

    // Cleared by hand so that the check at the end shows that an empty delivery asks for no
    // redraw.
    h.ui.redraw = false;
    paste_deliver(h.ui, "");
    h.frame([&] { seen = h.ui.paste_ready; });
    EXPECT_FALSE(seen) << "an empty clipboard delivers nothing";
    EXPECT_FALSE(h.ui.redraw);
}

TEST(UiFrame, FrameDeltaStartsAtOneSixtiethAndIsCapped) {
    Harness h;
    h.frame();
    // The first frame has no earlier one to measure from, so it gets a fixed step instead of the
    // clock's value.
    EXPECT_FLOAT_EQ(h.ui.dt, 1.0f / 60.0f);
    EXPECT_EQ(h.ui.frame, 1u);
    // A 2 s gap is cut to 0.1 s, so animations do not leap after a pause.
    h.step = 2.0;
    h.frame();
    EXPECT_FLOAT_EQ(h.ui.dt, 0.1f);
    h.step = 0.25;
    // Setting the clock back by 1 s outweighs the 0.25 s step, so the difference is negative and
    // must be held at 0.
    h.clock -= 1.0;  // a clock that went backwards gives 0
    h.frame();
    EXPECT_FLOAT_EQ(h.ui.dt, 0.0f);
}

TEST(UiEase, FirstUseJumpsThenGlidesAndSnapsExactly) {
    Harness h;
    f32 v = 0;
    // The kWsInit0 bit records that the value has been set once: while it is clear, ease jumps to
    // the target, here from 0 to 5; afterwards it glides.
    u8 flags = 0;
    h.frame([&] { ease(h.ui, v, flags, kWsInit0, 5, 20); });
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(h.ui.animating);
    bool animated = false;
    int frames = 0;
    // The comparison is exact on purpose: a glide that only came ever closer would keep the UI
    // animating. The limit of 200 ends the loop if it never lands.
    while (v != 0 && frames < 200) {
        h.frame([&] {
            ease(h.ui, v, flags, kWsInit0, 0, 20);
            // Read inside the frame and gathered over all of them, because the last frame may
            // already have stopped animating.
            animated |= h.ui.animating;
        });
        ++frames;
    }
    EXPECT_TRUE(animated);
    EXPECT_EQ(v, 0.0f);
    EXPECT_LT(frames, 200);
}

TEST(UiIds, IdsFollowTheTextAndTheIdScope) {
    Harness h;
    h.frame([&] {
        u64 plain = widget_id(h.ui, "commit");
        // Outside any scope the id is just the hash of the text with a fixed seed, so the same
        // text gives the same id in each frame and finds its state again.
        EXPECT_EQ(plain, fnv1a64("commit", 0x6a09e667f3bcc908ull));
        push_id(h.ui, 1);
        u64 tab1 = widget_id(h.ui, "commit");
        pop_id(h.ui);
        push_id(h.ui, 2);
        u64 tab2 = widget_id(h.ui, "commit");
        // Scope 1 inside scope 2 gives the same id as scope 1 alone. Nesting adds nothing, so a
        // pushed value has to be unique on its own.
        push_id(h.ui, 1);
        EXPECT_EQ(widget_id(h.ui, "commit"), tab1) << "a push replaces the seed";
        pop_id(h.ui);
        pop_id(h.ui);
        pop_id(h.ui);  // extra pops are harmless
        EXPECT_EQ(widget_id(h.ui, "commit"), plain);
        EXPECT_NE(tab1, tab2);
        EXPECT_NE(tab1, plain);

        // Pushes 0 to 69 onto a stack of 64: the entries 0 to 63 are kept, so the top one comes
        // from 63.
        for (int i = 0; i < 70; ++i) push_id(h.ui, u64(i));
        EXPECT_EQ(h.ui.id_depth, kIdStackMax);
        EXPECT_EQ(h.ui.id_stack[kIdStackMax - 1], 63 * 0x9e3779b97f4a7c15ull) << "pushes past 64 are skipped";
        EXPECT_NE(id_mix(plain, 0), id_mix(plain, 1));
    });
}

TEST(UiState, StatesUnusedFor601FramesAreEvictedAtTheNextMultipleOf120) {
    Harness h;
    const u64 kept = 1, dropped = 2;
    while (h.ui.frame < 118) h.frame();
    // The two states are last used one frame apart, so that at frame 720 their ages are 601 and
    // 600, on either side of the limit.
    h.frame([&] { state(h.ui, dropped)->value() = 4; });  // frame 119
    h.frame([&] { state(h.ui, kept)->value() = 3; });     // frame 120
    while (h.ui.frame < 719) h.frame();
    // Looks with find, since calling state() would count as a use, or create the entry again, and
    // spoil the check.
    EXPECT_NE(h.ui.states.find(dropped), nullptr) << "old enough, but 719 is no multiple of 120";
    h.frame();  // frame 720: `dropped` is 601 frames old, `kept` 600
    EXPECT_EQ(h.ui.states.find(dropped), nullptr);
    ASSERT_NE(h.ui.states.find(kept), nullptr);
    EXPECT_EQ(h.ui.states.find(kept)->value(), 3);
    h.frame([&] { EXPECT_EQ(state(h.ui, dropped)->value(), 0) << "drawn again: starts zeroed"; });
}

TEST(UiState, StateMapAgreesWithAReferenceMapThroughInsertsAndErases) {
    State_Map map;
    // Room is asked for 64 entries while up to 300 keys can be present, so the map also has to
    // cope with more than it was told to expect.
    map.reserve(64);
    std::unordered_map<u64, f32> ref;
    // A fixed seed makes each run do the same steps, so a failure can be repeated.
    std::mt19937_64 rng(42);
    for (int step = 0; step < 20000; ++step) {
        // Few distinct keys with clustered hashes make long probe runs.
        u64 key = (rng() % 300) * 1024;
        // About one step in three erases, often a key that is not there; the map must accept that
        // just as the reference does.
        if (rng() % 3 == 0) {
            map.erase(key);
            ref.erase(key);
        } else {
            f32 v = f32(step);
            map.find_or_insert(key)->value() = v;
            ref[key] = v;
        }
    }
    EXPECT_EQ(map.size(), ref.size());
    // Walks all possible keys and not just those in the reference, so an entry that should have
    // been erased but can still be found shows up too.
    for (u64 k = 0; k < 300; ++k) {
        Widget_State* st = map.find(k * 1024);
        auto it = ref.find(k * 1024);
        // Stops the test on a mismatch, because `it` is dereferenced below whenever the map found
        // the key.
        ASSERT_EQ(st != nullptr, it != ref.end()) << "key " << k;
        if (st) {
            EXPECT_EQ(st->value(), it->second);
        }
    }
}

TEST(UiChord, ChordStringTable) {
    struct Case {
        Chord chord;
        const char* want;
    };
    // Modifiers come out in the order Ctrl, Alt, Shift, Super however the mask was put together.
    // ASCII letters are shown in upper case, and '+' is spelled out because it also joins the
    // parts. A chord with no key, or a character key without a character, gives an empty text even
    // if it has modifiers.
    const Case cases[] = {
        {{Key::Char, kModCtrl | kModShift, 'k'}, "Ctrl+Shift+K"},
        {{Key::Char, kModCtrl, '+'}, "Ctrl+Plus"},
        {{Key::Char, kModAlt, ' '}, "Alt+Space"},
        {{Key::Page_Down, 0, 0}, "PageDown"},
        {{Key::Escape, kModSuper | kModShift | kModAlt | kModCtrl, 0}, "Ctrl+Alt+Shift+Super+Esc"},
        {{Key::F12, 0, 0}, "F12"},
        {{Key::Char, 0, 0x00E9}, "\xC3\xA9"},  // é stays as it is
        {{Key::Char, 0, '1'}, "1"},
        {{Key::Char, kModCtrl, 0}, ""},
        {{Key::None, kModCtrl, 'a'}, ""},
    };
    // Supplies the memory for the chord texts and lives past the loop, so each text is still valid
    // when it is compared.
    Scratch scratch;
    for (const Case& c : cases) EXPECT_EQ(chord_string(c.chord, scratch.resource()), c.want);
}

}  // namespace
}  // namespace brenvik
