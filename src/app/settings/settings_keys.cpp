// The keyboard shortcuts page: every action by group with its two chord
// slots, the filter, recording a chord (the step that runs first in a frame
// while one is recorded), removing one and the resets. Every change goes
// through the keymap and is saved at once.
#include <algorithm>
#include <memory_resource>
#include <vector>

#include "app/app.h"
#include "app/keys/keymap.h"
#include "app/settings/settings.h"
#include "app/settings/settings_parts.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/fuzzy/fuzzy.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// Shared by headers and actions, because begin_list is given a single height for all its rows.
constexpr f32 kRowHeight = 36;
// _settings_row places two chips leftwards from 48 before the right edge, so they begin 48 + 168 +
// 8 + 168 = 392 before it. The label ends 408 before it, which leaves a gap of 16; a wider chip
// needs the label's 420 raised too.
constexpr f32 kChipWidth = 168;

// One list row: a group header (kind 1) or an action (kind 0).
struct Key_Row {
    u8 kind = 0;
    Action_Group group = Action_Group::App;
    // Only a filler in header rows, where _rows sets Home, so check `kind` before using it.
    Action action = Action::Home;
};

// Folds ASCII letters only. The bytes of other UTF-8 characters pass unchanged and must therefore
// match exactly.
char _lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Tries every start position at which the needle still fits, which keeps hay[i + j] in range.
// "l+k" is found in "Ctrl+K" at i = 3. An empty needle matches at once, even in an empty text.
bool _contains_folded(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (usize i = 0; i + needle.size() <= hay.size(); ++i) {
        usize j = 0;
        while (j < needle.size() && _lower(hay[i + j]) == _lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// An action is kept when its label matches or when either chord matches as it is displayed, so a
// user can search for a key as well as a name. Empty slots are skipped.
bool _matches(App& app, Action a, std::string_view filter) {
    if (filter.empty()) return true;
    if (sidebar_matches(filter, action_info(a).label)) return true;
    for (const Chord& c : app.bindings[usize(a)])
        if (!chord_empty(c) && _contains_folded(chord_string(c, app.temp.resource()), filter)) return true;
    return false;
}

std::pmr::vector<Key_Row> _rows(App& app, std::string_view filter) {
    std::pmr::vector<Key_Row> rows(app.temp.resource());
    rows.reserve(48);
    // Goes through all actions once per group, so the rows come out grouped whatever the order of
    // the Action enum. A header is added just before the group's first match: two matches in one
    // group give three rows, and a group without a match gives none.
    for (usize g = 0; g < kActionGroupCount; ++g) {
        bool header = false;
        for (usize i = 0; i < kActionCount; ++i) {
            const Action a = Action(i);
            if (usize(action_info(a).group) != g || !_matches(app, a, filter)) continue;
            if (!header) rows.push_back(Key_Row{1, Action_Group(g), Action::Home});
            header = true;
            rows.push_back(Key_Row{0, Action_Group(g), a});
        }
    }
    return rows;
}

std::string _reset_tooltip(App& app, Action a) {
    std::string list;
    for (const Chord& c : action_info(a).defaults) {
        if (chord_empty(c)) continue;
        if (!list.empty()) list += ", ";
        list += chord_string(c, app.temp.resource());
    }
    return format("Reset to default (%s)", list.empty() ? std::string_view("none") : std::string_view(list));
}

// Both slots are emptied first, so a custom chord also disappears where the default is empty. The
// defaults then go through keymap_bind, which can take a chord away from another action; its
// result is dropped, so no toast reports that here. The recording is stopped because it may be
// aimed at one of these slots.
void _reset_action(App& app, Action a) {
    app.bindings[usize(a)] = {Chord{}, Chord{}};
    for (int slot = 0; slot < 2; ++slot) {
        const Chord c = action_info(a).defaults[usize(slot)];
        if (!chord_empty(c)) (void)keymap_bind(app, a, slot, c);
    }
    app.settings.recording = false;
    keymap_save(app);
}

void _chip(App& app, Rect chip, Action a, int slot) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_View& v = app.settings;
    // Twice the action plus the slot gives each chip its own number: action 5 uses 10 and 11, and
    // action 6 starts at 12. The remove button below uses the same numbering.
    const u64 id = id_mix(widget_id(ui, "settings-chip"), usize(a) * 2 + usize(slot));
    const bool recorded = v.recording && v.recording_action == a && v.recording_slot == slot;
    const Chord c = app.bindings[usize(a)][usize(slot)];
    const bool empty = chord_empty(c);

    Press p = press_handling(ui, id, chip);
    // The remove button lies within the chip, so a pointer on the button still counts as over the
    // chip and keeps the button visible.
    const bool over = mouse_in(ui, chip);
    Widget_State* st = state(ui, id);
    ease(ui, st->value(), st->flags, kWsInit0, over || recorded ? 1.0f : 0.0f, 20);
    // A recorded chip shows the full accent at once; only hovering fades in and out.
    const f32 t = recorded ? 1.0f : st->value();
    fill_round_rect(ui.list, th.input_background, chip, 6);
    stroke_round_rect(ui.list, color_mix(th.input_border, th.accent, t), chip, 6, recorded ? 2.0f : 1.0f);

    Rect text_r{chip.x + 10, chip.y, std::max(0.0f, chip.w - 20), chip.h};
    Rect close{chip.x + chip.w - 24, chip.y + 3, 20, std::max(0.0f, chip.h - 6)};
    bool close_shown = false;
    if (recorded) {
        text_fit(ui, text_r, "Press a key…", th.accent, th.font_ui, Align::Center);
        ui.animating = true;
    } else if (empty) {
        text_fit(ui, text_r, slot == 0 ? "Not set" : "Add shortcut", th.text_muted, th.font_small, Align::Center);
    } else {
        text_fit(ui, text_r, chord_string(c, app.temp.resource()), th.text, th.font_mono, Align::Center);
        if (over) {
            // Remembered for the click test below, which may exclude the button's area only in a
            // frame where the button was there. On an empty or recorded chip that area starts or
            // cancels a recording like the rest.
            close_shown = true;
            if (icon_button(ui, Icon::Close, close, "Remove this shortcut", Color{}, true,
                            usize(a) * 2 + usize(slot))) {
                (void)keymap_bind(app, a, slot, Chord{});
                keymap_save(app);
            }
        }
    }
    // A click on the remove button is that button's, not a recording's.
    if (p.clicked && !(close_shown && mouse_in(ui, close))) {
        // A second click on the recorded chip cancels. A click on a different chip moves the
        // recording there, since the view holds just one action and slot.
        if (recorded) {
            v.recording = false;
        } else {
            v.recording = true;
            v.recording_action = a;
            v.recording_slot = slot;
            // Takes the focus away from the filter or any other field for the time of the
            // recording.
            ui.focus = 0;
        }
    }
}

}  // namespace

void _settings_record(App& app) {
    Ui_Context& ui = app.ui;
    Settings_View& v = app.settings;
    // Takes events from the front until one ends the recording. Events behind that one stay in the
    // queue for the rest of the frame.
    while (v.recording && !ui.keys.empty()) {
        const Key_Event e = ui.keys.front();
        ui.keys.erase(ui.keys.begin());
        // The rune counts only for Key::Char, so a named key is stored with 0 there.
        Chord c{e.key, e.mods, e.key == Key::Char ? e.rune : 0};
        // Letters are stored in lower case while the modifiers stay as they came: 'K' (75) becomes
        // 'k' (107), and a held Shift remains in c.mods.
        if (c.rune >= 'A' && c.rune <= 'Z') c.rune += 'a' - 'A';
        if (chord_empty(c)) continue;
        // Cleared before the Esc test, so cancelling and binding both end the recording. Only Esc
        // without modifiers cancels; with a modifier it is recorded like any other chord.
        v.recording = false;
        if (e.key == Key::Escape && e.mods == 0) break;
        // A chord belongs to one action at a time: keymap_bind returns the action that lost it, if
        // any, and the toast below names that action.
        std::optional<Action> lost = keymap_bind(app, v.recording_action, int(v.recording_slot), c);
        keymap_save(app);
        if (lost)
            push_toast(ui, Toast_Kind::Info,
                       format("%s was also bound to “%s”; removed there", chord_string(c, app.temp.resource()),
                              action_info(*lost).label),
                       4);
    }
    // A character typed with the recorded key must reach no text field.
    ui.text.clear();
    ui.redraw = true;
}

// One action row: label, reset button and the two chord chips.
void _settings_row(App& app, Rect row, Action a) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const Settings_View& v = app.settings;
    if (hover(ui, id_mix(widget_id(ui, "settings-key-row"), usize(a)), row))
        fill_round_rect(ui.list, th.hover_tint, Rect{row.x, row.y + 2, row.w, std::max(0.0f, row.h - 4)}, 6);
    const bool at_defaults = action_at_defaults(app, a);
    text_fit(ui, Rect{row.x + 12, row.y, std::max(0.0f, row.w - 420), row.h}, action_info(a).label, th.text,
             at_defaults ? th.font_ui : th.font_ui_semibold, Align::Left);
    const f32 right = row.x + row.w;
    const f32 ch = std::max(0.0f, row.h - 10);
    if (!at_defaults) {
        std::string tip = _reset_tooltip(app, a);
        std::string_view tip_kept = arena_copy(app.temp.resource(), tip);  // lives until the tooltip is drawn
        if (icon_button(ui, Icon::Undo, Rect{right - 40, row.y + 5, 28, ch}, tip_kept, Color{}, true, usize(a))) {
            // The row ends here for this frame, because at_defaults and the reset button no longer
            // fit the changed bindings.
            _reset_action(app, a);
            return;
        }
    }
    const Rect chip1{right - 48 - kChipWidth, row.y + 5, kChipWidth, ch};
    const Rect chip0{chip1.x - 8 - kChipWidth, row.y + 5, kChipWidth, ch};
    // Read before the first chip runs, since its remove button can empty slot 0. The second chip
    // is offered once slot 0 is filled, and it stays visible while slot 1 is being recorded.
    const bool slot0_empty = chord_empty(app.bindings[usize(a)][0]);
    const bool slot1_recorded = v.recording && v.recording_action == a && v.recording_slot == 1;
    _chip(app, chip0, a, 0);
    if (!slot0_empty || slot1_recorded) _chip(app, chip1, a, 1);
}

void _settings_keyboard(App& app, Rect column) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_View& v = app.settings;
    Settings_Page page = settings_begin(app, column, "Keyboard shortcuts", "");
    settings_line(app, page, 22,
                  format("Click a shortcut to record a new one (Esc cancels). Saved to %s",
                         utf8_shown_line(app.keymap_path, app.temp.resource())),
                  th.text_secondary, th.font_small);
    page.gap(12);

    Rect line = page.take(32);
    // Keeps 140 free for "Reset all". In a column of 400 the filter is 260 wide, and a reset
    // button of 120 starts at 280.
    Rect filter_r{line.x, line.y, std::max(0.0f, std::min(column.w - 140, 320.0f)), line.h};
    Text_Input_Result fr =
        text_input(ui, "settings-filter", filter_r, v.keys_filter, "Filter actions or keys", false, Icon::Search);
    // Esc works in two steps: it first clears a filter that has text, and only on an empty filter
    // gives up the focus.
    if (fr.cancelled) {
        if (v.keys_filter.len > 0)
            text_buffer_set(v.keys_filter, "");
        else
            ui.focus = 0;
    }
    bool any_changed = false;
    for (usize i = 0; i < kActionCount && !any_changed; ++i) any_changed = !action_at_defaults(app, Action(i));
    const f32 reset_w = std::max(120.0f, button_width(ui, "Reset all", Icon::Undo, Button_Style::Normal));
    if (button(ui, "Reset all", Rect{line.x + line.w - reset_w, line.y, reset_w, line.h}, Button_Style::Normal, Icon::Undo,
               any_changed, "settings-reset-all", "", 0)) {
        // Every action is overwritten, so the defaults are assigned directly and no chord has to
        // be taken from another action as in _reset_action. The index must mean the same action in
        // both tables.
        for (usize i = 0; i < kActionCount; ++i) app.bindings[i] = action_defaults[i].defaults;
        v.recording = false;
        keymap_save(app);
    }

    // Trimmed, so a filter of blanks shows everything. The rows are built after the reset button
    // has run and therefore match the new bindings in the same frame.
    const std::string_view filter = trim(text_buffer_string(v.keys_filter));
    const std::pmr::vector<Key_Row> rows = _rows(app, filter);
    if (rows.empty()) {
        text_fit(ui,
                 Rect{column.x, page.y + std::min(page.remaining, 10.0f), column.w, std::min(page.remaining, 22.0f)},
                 "No matching actions", th.text_muted, th.font_ui, Align::Center);
        return;
    }
    page.gap(12);
    Rect view = page.take(page.remaining);
    List list = begin_list(ui, "settings-keys", view, i64(rows.size()), kRowHeight);
    // Draws only the range the list reports as visible. `rows` was built beforehand, so a chord
    // changed inside the loop cannot shift the rows under it; the filter applies to the new chord
    // in the next frame.
    for (i64 i = list.first; i < list.end; ++i) {
        const Key_Row& k = rows[usize(i)];
        const Rect row = list_row_rect(list, i);
        if (k.kind == 1) {
            text_fit(ui, Rect{row.x + 4, row.y + 10, std::max(0.0f, row.w - 4), 16},
                     action_group_heading(k.group), th.text_secondary, th.font_caption, Align::Left);
            fill_rect(ui.list, row.x, row.y + row.h - 3, std::max(0.0f, row.w - 12), 1, th.border);
        } else {
            _settings_row(app, row, k.action);
        }
    }
    end_list(ui, list);
}

}  // namespace brenvik
