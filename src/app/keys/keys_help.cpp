// The keyboard-shortcuts overlay: every action with a chord, grouped, in two
// or three columns filled shortest-first (the current view's group leads),
// a fixed block on list navigation, and a footer that leads to the settings.
#include <algorithm>
#include <array>
#include <string>

#include "app/app.h"
#include "app/keys/keymap.h"
#include "app/tab.h"
#include "app/views/commit_details.h"
#include "core/format.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// Placement and drawing both step by these sizes, so a change here moves the measured and the
// drawn rows together, but the 30 above and 16 below a block's rows are written out again in the
// drawing code.
constexpr f32 kRow = 26;
// The sum of the 30 from a block's top to its first row and the 16 left after its last. It must
// stay equal to what draw_keys_help adds, or blocks land in other columns than were measured.
constexpr f32 kGroupExtra = 46;  // title, rule and the space below the rows
constexpr f32 kGap = 24;
constexpr f32 kFooter = 46;

struct Nav_Row {
    std::string_view chip;
    std::string_view text;
};
// Fixed text, not read from `app.bindings`, so rebinding an action changes nothing here.
constexpr Nav_Row kNavigation[] = {
    {"Up / Down", "Move the selection in a list or the branches"},
    {"Left / Right", "Collapse / expand a branch folder or remote"},
    {"Enter / Shift+Enter", "Next / previous match in the commit search"},
    {"Shift+Up / Shift+Down", "Extend the file selection"},
    {"PageUp / PageDown", "Move a page in the commit list"},
    {"Shift+click", "Select a range of files or diff lines"},
    {"Ctrl+click", "Add a file to the selection"},
    {"Esc", "Close a dialog, menu or this overlay"},
};
// Follows the table's length: 8 rows give 8 * 26 + 46 = 254.
constexpr f32 kNavigationHeight = std::size(kNavigation) * kRow + kGroupExtra;

// The group of the view in front, if a repository view is.
std::optional<Action_Group> _current_group(const App& app) {
    const Tab* tab = app.tab;
    // Open settings cover the repository view, so no group counts as current then.
    if (!tab || !tab->opened || app.settings_open) return std::nullopt;
    switch (tab->view) {
        case View_Mode::History: return Action_Group::History;
        case View_Mode::Local_Changes: return Action_Group::Changes;
        case View_Mode::Merge_Resolver: return Action_Group::Merge;
    }
    return std::nullopt;
}

// The lead group, then the other five in enum order.
std::array<Action_Group, kActionGroupCount> _group_order(const App& app) {
    // With no repository view in front the App group leads, but draw_keys_help gives it no accent
    // because it asks _current_group itself.
    const Action_Group lead = _current_group(app).value_or(Action_Group::App);
    std::array<Action_Group, kActionGroupCount> order{};
    usize n = 0;
    order[n++] = lead;
    for (usize g = 0; g < kActionGroupCount; ++g)
        if (Action_Group(g) != lead) order[n++] = Action_Group(g);
    return order;
}

// Actions of the group that have a chord in slot 0.
usize _shown_count(const App& app, Action_Group group) {
    usize n = 0;
    for (usize a = 0; a < kActionCount; ++a)
        if (action_defaults[a].group == group && !chord_empty(app.bindings[a][0])) ++n;
    return n;
}

// The leftmost of the lowest columns.
int _shortest(const std::array<f32, 3>& heights, int columns) {
    int best = 0;
    // Strict comparison keeps ties on the left: heights 98, 72, 72 pick column 1. With two columns
    // the third entry is never looked at.
    for (int c = 1; c < columns; ++c)
        if (heights[usize(c)] < heights[usize(best)]) best = c;
    return best;
}

// A block's title (in upper case) and rule; rows start 30 below `y`.
void _block_head(App& app, f32 x, f32 y, f32 w, std::string_view title, Color title_colour, Color rule) {
    const Theme& th = app.theme;
    text_fit(app.ui, Rect{x, y, w, 24}, title, title_colour, th.font_caption, Align::Left);
    fill_rect(app.ui.list, x, y + 24, w, 1, rule);
}

// One row: chips right-aligned at the column's edge, the text left of them.
void _row(App& app, f32 x, f32 y, f32 w, std::string_view chip0, std::string_view chip1, std::string_view text,
          Color text_colour) {
    // `right` moves leftwards as chips are placed, the second chip first, so the pair reads in
    // slot order. In a 276 wide row, chips of 60 and 40 leave 276 - 44 - 60 - 6 = 166 for the
    // text.
    f32 right = x + w;
    if (!chip1.empty()) right -= _ref_pill(app, right, y + 3, chip1) + 4;
    if (!chip0.empty()) right -= _ref_pill(app, right, y + 3, chip0);
    text_fit(app.ui, Rect{x, y, std::max(right - 6 - x, 0.0f), kRow}, text, text_colour, app.theme.font_ui,
             Align::Left);
}

}  // namespace

Keys_Help_Layout keys_help_layout(App& app, f32 W, f32 H) {
    Keys_Help_Layout l;
    l.panel_w = std::min(W - 48, 920.0f);
    l.content_w = l.panel_w - 44;
    // Three columns need a window at least 852 wide (852 - 48 - 44 = 760). At the full panel width
    // of 920 each column gets (876 - 48) / 3 = 276.
    l.columns = l.content_w >= 760 ? 3 : 2;
    l.column_w = (l.content_w - kGap * f32(l.columns - 1)) / f32(l.columns);
    std::array<f32, 3> heights{};
    // A dry run of the placement in draw_keys_help: same order, same skipped groups, same heights,
    // so the panel fits what is drawn.
    for (Action_Group g : _group_order(app)) {
        usize n = _shown_count(app, g);
        if (n >= 1) heights[usize(_shortest(heights, l.columns))] += kRow * f32(n) + kGroupExtra;
    }
    heights[usize(_shortest(heights, l.columns))] += kNavigationHeight;
    f32 tallest = *std::max_element(heights.begin(), heights.begin() + l.columns);
    // 116 is the 70 the panel has beyond its content height plus the 46 of the footer. In a low
    // window the cap wins and the lowest rows are clipped.
    l.panel_h = std::min(H - 48, tallest + 116);
    return l;
}

void keys_help_input(App& app) {
    if (!app.help_open) return;
    if (key_pressed(app.ui, Key::Escape, 0)) app.help_open = false;
    // Dropped even in the frame Escape closes the overlay, so no field behind it receives the
    // typing. Other key presses stay in `ui.keys`, where the dispatcher can still find the chord
    // that toggles the overlay.
    app.ui.text.clear();
}

void draw_keys_help(App& app) {
    if (!app.help_open) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Keys_Help_Layout l = keys_help_layout(app, ui.window_size.w, ui.window_size.h);
    const std::optional<Action_Group> current = _current_group(app);

    const Rect c = modal_panel(ui, "Keyboard shortcuts", l.panel_w, l.panel_h);
    // Keeps rows that do not fit off the footer.
    begin_clip(ui, Rect{c.x, c.y, c.w, std::max(c.h - kFooter, 0.0f)});
    std::array<f32, 3> heights{};
    auto column_x = [&](int col) { return c.x + f32(col) * (l.column_w + kGap); };
    for (Action_Group g : _group_order(app)) {
        if (_shown_count(app, g) == 0) continue;
        const int col = _shortest(heights, l.columns);
        const f32 x = column_x(col), top = c.y + heights[usize(col)];
        const bool lead = current && *current == g;
        _block_head(app, x, top, l.column_w, action_group_heading(g), lead ? th.accent : th.text_secondary,
                    lead ? th.accent : th.border);
        f32 y = top + 30;
        for (usize a = 0; a < kActionCount; ++a) {
            const auto& slots = app.bindings[a];
            if (action_defaults[a].group != g || chord_empty(slots[0])) continue;
            _row(app, x, y, l.column_w, chord_string(slots[0], app.temp.resource()),
                 chord_string(slots[1], app.temp.resource()), action_defaults[a].label, th.text);
            y += kRow;
        }
        // Back from window to column coordinates: three rows from the top give 30 + 78 + 16 = 124,
        // the same as 3 * kRow + kGroupExtra.
        heights[usize(col)] = y + 16 - c.y;
    }
    {
        const int col = _shortest(heights, l.columns);
        const f32 x = column_x(col), top = c.y + heights[usize(col)];
        _block_head(app, x, top, l.column_w, "NAVIGATION", th.text_secondary, th.border);
        f32 y = top + 30;
        for (const Nav_Row& row : kNavigation) {
            _row(app, x, y, l.column_w, row.chip, {}, row.text, th.text_secondary);
            y += kRow;
        }
    }
    end_clip(ui);

    // The footer's 34 sits at the bottom of the 46 left free, 12 below the clipped rows.
    const f32 footer_y = c.y + c.h - 34;
    std::string_view chord = action_chord_text(app, Action::Shortcuts_Help);
    // The overlay's own chord may be unbound, while Escape works regardless of the bindings.
    std::string hint = chord.empty() ? std::string("Esc closes this") : format("%s or Esc closes this", chord);
    text_fit(ui, Rect{c.x, footer_y, std::max(c.w - 180, 0.0f), 34}, hint, th.text_muted, th.font_small, Align::Left);
    const f32 customize_w = std::max(150.0f, button_width(ui, "Customize…", Icon::Settings, Button_Style::Normal));
    if (button(ui, "Customize…", Rect{c.x + c.w - customize_w, footer_y, customize_w, 34}, Button_Style::Normal, Icon::Settings, true,
               "", "", 0)) {
        app.settings_open = true;
        app.help_open = false;
    }
    end_modal(ui);

    // The panel's outer rectangle, rebuilt from the content: 22 at each side, 52 above and 18
    // below. A press on the title or the margins therefore does not count as outside.
    const Rect panel{c.x - 22, c.y - 52, c.w + 44, c.h + 70};
    if (ui.mouse_pressed[0] && !rect_contains(panel, ui.mouse.x, ui.mouse.y)) app.help_open = false;
}

}  // namespace brenvik
