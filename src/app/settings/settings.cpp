// The settings view's frame: section list, page column and page header, the
// life cycle of the per-page state, and the two small pages Appearance and
// Updates. Pages apply every change at once; the frame saves the workspace.
#include "app/settings/settings.h"

#include <algorithm>
#include <ctime>

#include "app/app.h"
#include "app/appearance.h"
#include "app/dialogs/dialog.h"
#include "app/home/update.h"
#include "app/settings/settings_parts.h"
#include "core/format.h"
#include "ui/icons.h"
#include "ui/overlay.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// Upper bound only: a view narrower than this gives its whole width to the panel, and the page
// column is then zero wide.
constexpr f32 kPanelWidth = 210;

struct Section_Row {
    Icon icon;
    std::string_view label;
};
// Must stay in the order of Settings_Section, because _section_list casts a row's index straight
// to the enum. A new section needs its row at the same place here and a higher kSettingsSections.
constexpr Section_Row kSections[kSettingsSections] = {
    {Icon::Contrast, "Appearance"}, {Icon::Settings, "Keyboard"}, {Icon::Merge, "Conflicts"},
    {Icon::Sparkle, "AI"},          {Icon::File, "AI prompts"},   {Icon::Refresh, "Updates"},
};

// An upper bound for the column, not its width. In a view 1000 wide, 1000 - 210 - 1 - 56 leaves
// 733, so Keyboard gets 733, Prompts 720 and the other pages 640.
f32 _column_max(Settings_Section s) {
    switch (s) {
        case Settings_Section::Keyboard: return 860;
        case Settings_Section::Prompts: return 720;
        default: return 640;
    }
}

// Every row takes its height out of `remaining`, so a short view squeezes the lower rows to
// nothing instead of drawing past the bottom. With r.h = 120, inner is 92 and the caption leaves
// 66: the rows get 30, 30, 6, 0, 0 and 0.
void _section_list(App& app, Rect r, f32 panel) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    fill_rect(ui.list, r.x, r.y, panel, r.h, th.sidebar);
    // The border lies inside the panel's right edge, and its width drops to 0 together with the
    // panel's.
    fill_rect(ui.list, r.x + panel - 1, r.y, std::min(panel, 1.0f), r.h, th.border);

    // The caption and rows live between 14 pixels from the top and 14 from
    // the bottom; the footer takes the bottom of what the rows leave.
    const f32 inner = std::max(0.0f, r.h - 28);
    const f32 caption_h = std::min(inner, 26.0f);
    const f32 w = std::max(0.0f, panel - 16);
    text_fit(ui, Rect{r.x + 8, r.y + 14, w, caption_h}, "  SETTINGS", th.text_muted, th.font_caption, Align::Left);
    f32 y = r.y + 14 + caption_h;
    f32 remaining = inner - caption_h;
    const u64 base = widget_id(ui, "settings-section");
    for (usize i = 0; i < kSettingsSections; ++i) {
        const f32 h = std::min(remaining, 30.0f);
        Rect row{r.x + 8, y, w, h};
        y += h;
        remaining -= h;
        const Settings_Section s = Settings_Section(i);
        const bool current = s == app.settings.section;
        Press p = press_handling(ui, id_mix(base, i), row);
        if (current)
            fill_round_rect(ui.list, th.selection, row, 7);
        else if (p.hot)
            fill_round_rect(ui.list, th.hover_tint, row, 7);
        if (p.hot) ui.cursor = Cursor_Kind::Hand;
        draw_icon(ui, Rect{r.x + 16, row.y, 18, h}, kSections[i].icon, current ? th.accent : th.text_secondary,
                  std::min(16.0f, h));
        text_fit(ui, Rect{r.x + 42, row.y, std::max(0.0f, panel - 56), h}, kSections[i].label,
                 current ? th.text : th.text_secondary, current ? th.font_ui_semibold : th.font_ui, Align::Left);
        // A click on the current section is ignored, so it does not reset that page's state or
        // stop a recording there.
        if (p.clicked && !current) settings_section_change(app, s);
    }
    // Anchored to the end of the free space, which keeps the footer 14 pixels above the bottom.
    // With r.h = 400 the rows leave 166, so the footer starts at 366 and ends at 386.
    const f32 fh = std::min(remaining, 20.0f);
    text_fit(ui, Rect{r.x + 8, y + remaining - fh, w, fh}, format("  brenvik %s", kRunningVersion), th.text_muted,
             th.font_small, Align::Left);
}

void _appearance(App& app, Rect column) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_Page page = settings_begin(app, column, "Appearance",
                                        "Choose light or dark colours, or follow your system setting.", "THEME");
    Rect seg = page.take(34);
    seg.w = std::min(column.w, 360.0f);
    const i64 selected = theme_index(app.ws.data.theme);
    const i64 chosen = segmented(ui, "theme", seg, theme_names, selected);
    // theme_set runs only on a real change, not in every frame the page is drawn.
    if (chosen != selected) theme_set(app, int(chosen));
    page.gap(8);
    // Index 0 is the choice that follows the system, so only there does the note report the
    // system's current mode. It uses `chosen`, so a click shows the right note in the same frame.
    std::string_view note = chosen != 0        ? "The window title bar follows the same choice."
                            : system_dark_flag ? "Your system is currently set to dark."
                                               : "Your system is currently set to light.";
    settings_line(app, page, 20, note, th.text_secondary, th.font_small);
}

// "Last checked ..." for a check time in seconds since 1970 (UTC).
std::string _last_checked(i64 when) {
    std::time_t t = std::time_t(when);
    std::tm tm{};
    // gmtime_r returns null when the year does not fit into the tm record; the caller then draws
    // an empty line of the same height.
    if (!gmtime_r(&t, &tm)) return {};
    // tm_year counts from 1900 and tm_mon from 0. For when = 86400 they are 70 and 0 with tm_mday
    // 2, which prints 1970-01-02.
    return format("Last checked %d-%02d-%02d (UTC).", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void _updates(App& app, Rect column) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_Page page =
        settings_begin(app, column, "Updates",
                       "See when a newer brenvik is out. Updates are downloaded and installed by you.", "VERSION");
    settings_line(app, page, 24, format("This is brenvik %s.", kRunningVersion), th.text, th.font_ui);

    const Version kept = parse_version(update_version);
    const Version running = parse_version(kRunningVersion);
    // The offer needs a kept version that parses and counts as newer than the running one. In
    // every other case the page falls back to the last check, if there was one.
    if (!update_version.empty() && kept.ok && running.ok && version_newer(kept, running)) {
        Rect line = page.take(30);
        std::string text = format("brenvik %s is available.", update_version);
        const f32 download_w = std::max(110.0f, button_width(ui, "Download", Icon::None, Button_Style::Primary));
        // The text gives way so that the button stays inside the column. With column.w = 400 and a
        // button of 110, a text 300 wide is cut to 270; the button then runs from 282 to 392.
        const f32 tw = std::max(0.0f, std::min(ui_text_width(ui, th.font_ui_semibold, text), column.w - download_w - 20));
        text_fit(ui, Rect{line.x, line.y, tw, line.h}, text, th.text, th.font_ui_semibold, Align::Left);
        // open_web_address opens only https addresses and logs a failure.
        if (button(ui, "Download", Rect{line.x + tw + 12, line.y, download_w, line.h}, Button_Style::Primary, Icon::None, true,
                   "update-download", "", 0) &&
            update_url.starts_with("https://"))
            open_web_address(update_url);
    } else if (app.ws.data.last_update_check > 0) {
        settings_line(app, page, 20, _last_checked(app.ws.data.last_update_check), th.text_secondary, th.font_small);
    }

    page.gap(16);
    // The workspace stores the opposite of what the box shows, so the value is inverted here and
    // again when it is written back.
    bool on = !app.ws.data.update_check_off;
    if (checkbox(ui, "Check for updates once a day", page.take(26), on)) {
        app.ws.data.update_check_off = !on;
        app.ws.dirty = true;
    }
    Rect note = page.take(20);
    // Indented by 22 and narrowed by the same amount, so the right edge stays on the column's.
    note.x += 22;
    note.w = std::max(0.0f, note.w - 22);
    text_fit(ui, note,
             "Asks updates.brenvik.app for the latest version number. Nothing about your repositories is sent.",
             th.text_secondary, th.font_small, Align::Left);
}

}  // namespace

// Returns the cursor already moved past the header, so a page simply goes on taking rows from it.
// With a subtitle and a caption the header uses 32 + 22 + 16 + 22 = 92, and a column 600 high
// leaves 508.
Settings_Page settings_begin(App& app, Rect column, std::string_view title, std::string_view subtitle,
                             std::string_view caption) {
    const Theme& th = app.theme;
    Settings_Page page{column.x, column.y, column.w, column.h};
    text_fit(app.ui, page.take(32), title, th.text, th.font_title, Align::Left);
    if (!subtitle.empty()) text_fit(app.ui, page.take(22), subtitle, th.text_secondary, th.font_small, Align::Left);
    if (!caption.empty()) settings_caption(app, page, caption);
    return page;
}

void settings_caption(App& app, Settings_Page& page, std::string_view caption, f32 gap) {
    page.gap(gap);
    text_fit(app.ui, page.take(22), caption, app.theme.text_secondary, app.theme.font_caption, Align::Left);
}

void settings_line(App& app, Settings_Page& page, f32 h, std::string_view text, Color colour, u8 font) {
    text_fit(app.ui, page.take(h), text, colour, font, Align::Left);
}

// Runs in the middle of a frame, from _section_list. The ready flags hold only while their page is
// shown, so the guards limit the storing and unloading to the page being left. The typed models
// must be stored before ai_ready is cleared, since that flag is the guard.
void settings_section_change(App& app, Settings_Section section) {
    Settings_View& v = app.settings;
    v.section = section;
    // Rows above the clicked one were drawn with the old choice.
    app.ui.redraw = true;
    v.recording = false;
    if (v.ai_ready) _settings_models_store(app);  // a model still being typed
    v.ai_ready = false;
    v.conflicts_ready = false;
    if (v.prompts_ready) _settings_prompts_unload(app);
}

// Called every frame while the view is closed, so it must cost nothing when repeated: the first
// call clears the flags, and later calls skip the store and the unload. The section, the key
// filter and the chosen prompt kind are kept for the next opening.
void settings_closed_reset(App& app) {
    Settings_View& v = app.settings;
    v.recording = false;
    if (v.ai_ready) _settings_models_store(app);  // a model still being typed
    v.ai_ready = false;
    v.conflicts_ready = false;
    if (v.prompts_ready) _settings_prompts_unload(app);
}

void draw_settings(App& app, Rect r) {
    Ui_Context& ui = app.ui;
    Settings_View& v = app.settings;
    // Must come before every widget of the view, so that the recording takes its keys out of
    // ui.keys before a control can react to them.
    if (v.recording) _settings_record(app);
    r.w = std::max(r.w, 0.0f);
    r.h = std::max(r.h, 0.0f);
    fill_rect(ui.list, r.x, r.y, r.w, r.h, app.theme.background);

    const f32 panel = std::min(r.w, kPanelWidth);
    // Drawn before the column is measured, because a click in it changes v.section; the width and
    // the page below then already belong to the new section.
    _section_list(app, r, panel);

    // The page column: 28 in from the content (one pixel right of the panel),
    // 20 down, at most the page's maximum wide.
    const f32 content_x = r.x + panel + 1;
    const f32 content_w = std::max(0.0f, r.w - panel - 1);
    // The clamp turns a content area narrower than the two margins of 28 into width 0. A view 300
    // wide has 89 of content and a column of 33.
    Rect column{content_x + 28, r.y + 20, std::clamp(content_w - 56, 0.0f, _column_max(v.section)),
                std::max(0.0f, r.h - 40)};
    switch (v.section) {
        case Settings_Section::Appearance: _appearance(app, column); break;
        case Settings_Section::Keyboard: _settings_keyboard(app, column); break;
        case Settings_Section::Conflicts: _settings_conflicts(app, column); break;
        case Settings_Section::AI: _settings_ai(app, column); break;
        case Settings_Section::Prompts: _settings_prompts(app, column); break;
        case Settings_Section::Updates: _updates(app, column); break;
    }

    // Tested after the page has run, so it sees the focus and recording state the page left
    // behind. An Esc that cancelled a recording was already erased from ui.keys by
    // _settings_record. Only the flag changes here; settings_closed_reset does the storing and
    // unloading afterwards.
    if (!v.recording && ui.focus == 0 && !dialog_is_open() && !menu_is_open(ui) && app.settings_open &&
        key_pressed(ui, Key::Escape, 0))
        app.settings_open = false;
}

}  // namespace brenvik
