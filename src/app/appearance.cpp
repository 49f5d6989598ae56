// Palettes and theme switching. The Theme's default values are the dark
// column of the palette table; the light column is set here field by field.
#include "app/appearance.h"

#include "editor/core/elog/log.h"
#include "editor/platform/window/window.h"

namespace brenvik {

// Holds the last value the theme callback delivered, and counts only while the stored choice is
// System.
bool system_dark_flag = false;

// Starts from a default Theme, so the dark case returns at once and the light case overwrites
// fields. A field not set below has the same value in both palettes, so a new one that differs in
// light needs its own line here.
Theme theme_palette(bool dark) {
    Theme t;
    t.dark = dark;
    if (dark) return t;
    t.background = theme_hex(0xFFFFFF);
    t.panel = theme_hex(0xF7F8FA);
    t.sidebar = theme_hex(0xF2F3F6);
    t.bar = theme_hex(0xECEEF2);
    t.raised = theme_hex(0xE2E5EA);
    t.border_strong = theme_hex(0xD5D9E0);
    t.border = theme_hex(0xE3E6EB);
    t.text = theme_hex(0x1D2129);
    t.text_secondary = theme_hex(0x5C6370);
    t.text_muted = theme_hex(0x959BA6);
    t.on_accent = theme_hex(0xFFFFFF);
    t.accent = theme_hex(0x2F6FE4);
    t.accent_hover = theme_hex(0x1F5ED2);
    t.accent_tint = theme_hex(0x2F6FE4, 0.12f);
    t.hover_tint = theme_hex(0x000000, 0.04f);
    t.press_tint = theme_hex(0x000000, 0.08f);
    t.selection_focused = theme_hex(0xD3E3FF);
    t.selection = theme_hex(0xE6E9EF);
    t.input_background = theme_hex(0xFFFFFF);
    t.input_border = theme_hex(0xC9CED6);
    t.shadow = theme_hex(0x1D2129, 0.18f);
    t.scrim = theme_hex(0x1D2129, 0.25f);
    // danger, warning, success, info: the same in both columns.
    t.added_background = theme_hex(0x2EA043, 0.12f);
    t.added_highlight = theme_hex(0x2EA043, 0.3f);
    t.deleted_background = theme_hex(0xCF222E, 0.1f);
    t.deleted_highlight = theme_hex(0xCF222E, 0.26f);
    t.hunk_text = theme_hex(0x2F6FE4);
    // added_text, deleted_text, hunk_background, ours, theirs, neutral,
    // conflict and the lanes: the same in both columns.
    const u32 syntax[10] = {0x24292F, 0xA626A4, 0xC18401, 0x50A14F, 0xA0A1A7,
                            0x986801, 0x0184BC, 0x383A42, 0x4078F2, 0xE45649};
    for (int i = 0; i < 10; ++i) t.syntax[i] = theme_hex(syntax[i]);
    return t;
}

int theme_index(std::string_view value) {
    if (value == "light") return 1;
    if (value == "dark") return 2;
    return 0;
}

void theme_apply(App& app) {
    int choice = theme_index(app.ws.data.theme);
    // An explicit choice wins over the desktop: "light" gives dark = false even while
    // system_dark_flag is true.
    bool dark = choice == 1 ? false : choice == 2 ? true : system_dark_flag;
    // The theme_applied test makes the first call fill the palette even when the default Theme's
    // dark flag already equals the wanted one.
    if (dark != app.theme.dark || !app.theme_applied) {
        // The fresh Theme carries default font ids, so the registered ones must be copied over
        // before it replaces app.theme, or text would lose its fonts.
        Theme fresh = theme_palette(dark);
        // The palette switch leaves the registered fonts alone.
        fresh.font_ui = app.theme.font_ui;
        fresh.font_ui_semibold = app.theme.font_ui_semibold;
        fresh.font_small = app.theme.font_small;
        fresh.font_caption = app.theme.font_caption;
        fresh.font_title = app.theme.font_title;
        fresh.font_mono = app.theme.font_mono;
        fresh.font_mono_bold = app.theme.font_mono_bold;
        app.theme = fresh;
        logf(Log_Level::Debug, "theme", "palette %s", dark ? "dark" : "light");
    }
    app.theme_applied = true;
    // Runs even when the palette stayed the same, as when going from System on a dark desktop to
    // Dark.
    window::set_dark_titlebar(dark);
    window::request_redraw();
}

void theme_set(App& app, int index) {
    if (index < 0 || index > 2) return;
    // Stored first, because theme_apply reads the choice from the workspace.
    ws_set_theme(app.ws, theme_ids[index]);
    theme_apply(app);
}

void _on_system_theme(void*, bool dark) {
    // Kept before the early returns, so a change that comes before start-up ends, or under an
    // explicit choice, still counts when System is next applied.
    system_dark_flag = dark;
    // app_ready comes first because app_ptr is null until app_init starts.
    if (!app_ready() || !app_ptr->theme_applied) return;
    if (theme_index(app_ptr->ws.data.theme) != 0) return;
    theme_apply(*app_ptr);
}

}  // namespace brenvik
