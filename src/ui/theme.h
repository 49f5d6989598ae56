// The Theme record: the palette, corner radius, row height and font ids that
// every widget and view draws with. Default member values are the dark
// palette, so the toolkit draws sensibly before the application applies one.
#pragma once

#include "core/types.h"
#include "editor/core/paint/paint.h"

namespace brenvik {

// 0xRRGGBB plus a straight alpha, as the palette table writes colours.
constexpr Color theme_hex(u32 rgb, f32 alpha = 1.0f) {
    return Color{static_cast<f32>((rgb >> 16) & 0xFF) / 255.0f, static_cast<f32>((rgb >> 8) & 0xFF) / 255.0f,
                 static_cast<f32>(rgb & 0xFF) / 255.0f, alpha};
}

// The toolkit's own drawing rules were first written with an older set of
// colour names; they map onto this record as: surface = panel, surface_hover =
// bar, border = border_strong, divider = border, text_dim = text_secondary,
// text_faint = text_muted, accent_soft = accent_tint, hover = hover_tint,
// selection = selection_focused, selection_inactive = selection, input_bg =
// input_background, palette = lanes, font_ui_bold = font_ui_semibold.
struct Theme {
    bool dark = true;

    Color background = theme_hex(0x1B1D22);
    Color panel = theme_hex(0x22252B);
    Color sidebar = theme_hex(0x202328);
    Color bar = theme_hex(0x272A31);
    Color raised = theme_hex(0x2D3139);
    Color border_strong = theme_hex(0x34383F);
    Color border = theme_hex(0x2C3036);
    Color text = theme_hex(0xE3E6EB);
    Color text_secondary = theme_hex(0xA2A8B3);
    Color text_muted = theme_hex(0x6E7480);
    Color on_accent = theme_hex(0xFFFFFF);
    Color accent = theme_hex(0x4C8DFF);
    Color accent_hover = theme_hex(0x65A0FF);
    Color accent_tint = theme_hex(0x4C8DFF, 0.18f);
    Color hover_tint = theme_hex(0xFFFFFF, 0.05f);
    Color press_tint = theme_hex(0xFFFFFF, 0.09f);
    Color selection_focused = theme_hex(0x2F5AA8);
    Color selection = theme_hex(0x343A46);
    Color input_background = theme_hex(0x16181C);
    Color input_border = theme_hex(0x3A3F48);
    Color shadow = theme_hex(0x000000, 0.45f);
    Color scrim = theme_hex(0x0B0C0F, 0.55f);
    Color danger = theme_hex(0xF0616D);
    Color warning = theme_hex(0xF2B84B);
    Color success = theme_hex(0x4FC28A);
    Color info = theme_hex(0x56B6F2);
    Color added_background = theme_hex(0x2EA043, 0.16f);
    Color added_highlight = theme_hex(0x2EA043, 0.42f);
    Color added_text = theme_hex(0x3FB950);
    Color deleted_background = theme_hex(0xF85149, 0.15f);
    Color deleted_highlight = theme_hex(0xF85149, 0.4f);
    Color deleted_text = theme_hex(0xF85149);
    Color hunk_background = theme_hex(0x4C8DFF, 0.1f);
    Color hunk_text = theme_hex(0x8FB4F5);
    Color ours = theme_hex(0x4C8DFF);
    Color theirs = theme_hex(0xC678DD);
    Color neutral = theme_hex(0x8B929E);
    Color conflict = theme_hex(0xF0616D);
    // Graph lanes by colour number modulo 10; avatars by name hash modulo 10.
    Color lanes[10] = {theme_hex(0x4C8DFF), theme_hex(0xF0616D), theme_hex(0x4FC28A), theme_hex(0xF2B84B),
                       theme_hex(0xC678DD), theme_hex(0x56B6F2), theme_hex(0xFF8F5A), theme_hex(0x9BD36F),
                       theme_hex(0xE86FB0), theme_hex(0x8F9CFF)};
    // Indexed by token kind: Plain, Keyword, Type, String, Comment, Number,
    // Operator, Punctuation, Function, Directive.
    Color syntax[10] = {theme_hex(0xD6DBE3), theme_hex(0xC678DD), theme_hex(0xE5C07B), theme_hex(0x98C379),
                        theme_hex(0x7F848E), theme_hex(0xD19A66), theme_hex(0x56B6C2), theme_hex(0xABB2BF),
                        theme_hex(0x61AFEF), theme_hex(0xE06C75)};

    f32 radius = 6.0f;
    f32 row_height = 26.0f;

    // Font ids as registered at start-up (1 to 7); id 0 means the default font.
    u8 font_ui = 1;
    u8 font_ui_semibold = 2;
    u8 font_small = 3;
    u8 font_caption = 4;
    u8 font_title = 5;
    u8 font_mono = 6;
    u8 font_mono_bold = 7;

    // "Theme font n": 0 font_ui ... 6 font_mono_bold; out of range gives font_ui.
    u8 font(int index) const {
        switch (index) {
            case 1: return font_ui_semibold;
            case 2: return font_small;
            case 3: return font_caption;
            case 4: return font_title;
            case 5: return font_mono;
            case 6: return font_mono_bold;
            default: return font_ui;
        }
    }
};

}  // namespace brenvik
