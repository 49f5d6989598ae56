// The history view's search bar: the field that edits the tab's query, the
// previous/next/clear buttons, and the status (spinner while the message
// search runs, the match position or count, "Searching…" or "No matches").
// Drawn every frame of the history view, which also dims non-matching rows.
#include <algorithm>

#include "app/app.h"
#include "app/focus/search.h"
#include "app/tab.h"
#include "core/format.h"
#include "ui/text_input.h"
#include "ui/widgets.h"

namespace brenvik {

bool search_is_match(const Tab& tab, i64 row) {
    return std::binary_search(tab.matches.begin(), tab.matches.end(), row);
}

bool search_bar(App& app, Rect band) {
    Tab* tp = app.tab;
    if (!tp) return false;
    Tab& tab = *tp;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const f32 x = band.x, y = band.y, w = std::max(band.w, 0.0f);

    // The field is scoped by the tab, as search_focus addresses it.
    const u64 field_id = tab_field_id(ui, tab, "history-search");
    push_id(ui, u64(tab.id));
    // Shift+Enter would reach the field as a plain Enter: take it first.
    const bool step_back = ui.focus == field_id && key_pressed(ui, Key::Enter, kModShift);
    const Rect field{x + 8, y + 5, std::max(std::min(w - 220, 380.0f), 0.0f), 28};
    const Text_Input_Result in =
        text_input(ui, "history-search", field, tab.search_query, "Search message or hash", false, Icon::Search);
    pop_id(ui);

    if (in.cancelled) {
        if (!search_trim(text_buffer_string(tab.search_query)).empty())
            text_buffer_set(tab.search_query, "");
        else if (ui.focus == field_id)
            ui.focus = 0;
    }
    search_update();
    if (in.submitted) search_step(+1);
    if (step_back) search_step(-1);

    const bool active = !search_trim(text_buffer_string(tab.search_query)).empty();
    if (!active) return false;

    const bool any = !tab.matches.empty();
    const f32 bx = field.x + field.w + 8, by = y + 8;
    if (icon_button(ui, Icon::Chevron_Up, Rect{bx, by, 22, 22}, "Previous match (Shift+Enter)", Color{}, any, 0) &&
        any)
        search_step(-1);
    if (icon_button(ui, Icon::Chevron_Down, Rect{bx + 24, by, 22, 22}, "Next match (Enter)", Color{}, any, 0) && any)
        search_step(+1);
    if (icon_button(ui, Icon::Close, Rect{bx + 48, by, 22, 22}, "Clear search (Esc)", Color{}, true, 0))
        text_buffer_set(tab.search_query, "");

    f32 sx = bx + 48 + 30;
    if (tab.grep_running) {
        spinner(ui, sx + 6, y + band.h / 2, 6, th.text_muted);
        sx += 18;
    }
    // A message search that git could not run found nothing, but that is
    // not "No matches": the matches shown may be missing some.
    const bool failed = !tab.grep_running && tab.grep.present && !tab.grep.ok;
    std::string status;
    if (any) {
        const auto at = std::lower_bound(tab.matches.begin(), tab.matches.end(), tab.history_row);
        const i64 n = i64(tab.matches.size());
        if (tab.history_has_selection && at != tab.matches.end() && *at == tab.history_row)
            status = format("%d of %d", i64(at - tab.matches.begin()) + 1, n);
        else
            status = format("%d match%s", n, n == 1 ? "" : "es");
        if (failed) status += format("; message search failed: %s", tab.grep.error);
    } else if (failed) {
        status = format("Search failed: %s", tab.grep.error);
    } else {
        status = !tab.grep_running && tab.grep.present ? "No matches" : "Searching…";
    }
    text_fit(ui, Rect{sx, y, std::max(x + w - 8 - sx, 0.0f), band.h}, arena_copy(app.temp.resource(), status),
             failed ? th.danger : any ? th.text_secondary : th.text_muted, th.font_small, Align::Left);
    return true;
}

}  // namespace brenvik
