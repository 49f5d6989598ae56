// The icon is drawn twice, over black and over white: where the two differ
// the shape lets the ground through, which gives each pixel's coverage, so
// the rounded corners and the glyph's edges keep their smoothing.
#include "app/app_icon.h"

#include <algorithm>

#include "editor/platform/gfx/gfx.h"
#include "ui/icons.h"

namespace brenvik {
namespace {

constexpr f32 kDesign = 64;  // the icon's own units; drawing scales them

void _shape(Paint_List* list, Color accent) {
    fill_round_rect(list, accent, Rect{0, 0, kDesign, kDesign}, 12);
    draw_icon(list, Rect{0, 0, kDesign, kDesign}, Icon::Branch, Color{1, 1, 1, 1}, 40);
}

u32 _channel(u32 pixel, int shift) { return (pixel >> shift) & 0xFFu; }

}  // namespace

std::vector<u32> app_icon_pixels(i32 size, Color accent) {
    if (size <= 0) return {};
    const usize n = usize(size) * usize(size);
    const f32 scale = f32(size) / kDesign;
    Paint_List over_black, over_white;
    begin(&over_black);
    _shape(&over_black, accent);
    begin(&over_white);
    fill_rect(&over_white, 0, 0, kDesign, kDesign, Color{1, 1, 1, 1});
    _shape(&over_white, accent);
    std::vector<u32> black(n), white(n);
    if (!present_pixels(black.data(), size, size, size * 4, scale, &over_black, nullptr) ||
        !present_pixels(white.data(), size, size, size * 4, scale, &over_white, nullptr))
        return {};
    std::vector<u32> out(n);
    for (usize i = 0; i < n; ++i) {
        // Over black a pixel is its colour times its coverage; over white the
        // ground adds (1 - coverage) to every channel.
        u32 through = 0;
        for (int shift : {16, 8, 0}) through += _channel(white[i], shift) - std::min(_channel(black[i], shift), _channel(white[i], shift));
        const u32 alpha = 255 - std::min<u32>(through / 3, 255);
        if (alpha == 0) continue;
        u32 p = alpha << 24;
        for (int shift : {16, 8, 0}) p |= std::min<u32>(_channel(black[i], shift) * 255 / alpha, 255) << shift;
        out[i] = p;
    }
    return out;
}

}  // namespace brenvik
