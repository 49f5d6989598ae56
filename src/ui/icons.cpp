// The icon shapes, on a 16 × 16 grid: grid point (a, b) lands at origin +
// (a, b) × size / 16. Strokes are 1.5 grid units wide but never thinner than
// 1.4 px, so small icons stay legible. Arcs are short straight segments.
#include "ui/icons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ui/ui.h"

namespace brenvik {

namespace {

// Draws each icon as strokes, outlines and filled shapes whose coordinates are written on a fixed
// grid and turned into pixels at the last moment. draw_icon rejects input that draws nothing,
// fills a Pen with the origin, scale, stroke width and colour for this call, and hands it to draw,
// which picks the shape by icon. Pen's helpers map the grid points and record the result in the
// paint list. Curved outlines are built in steps that must keep their order: start, then to or
// cubic, then stroke or fill to end the shape. Nothing is kept between calls.
constexpr f32 kPi = 3.14159265358979f;

// The methods can be const because they change only the list behind the pointer, never the
// mapping, so one Pen serves a whole icon.
struct Pen {
    Paint_List* list = nullptr;
    f32 ox = 0, oy = 0;  // the icon square's top-left
    f32 u = 1;           // one grid unit in pixels
    f32 s = 1.5f;        // stroke width
    Color c;

    Point at(f32 a, f32 b) const { return {ox + a * u, oy + b * u}; }

    // An open or closed polyline through grid points.
    void poly(std::initializer_list<Point> grid, bool closed = false, f32 width = 0) const {
        // Room for eight points, which Sparkle uses in full; a ninth would be dropped silently, so
        // a longer outline needs a larger array and limit.
        Point pts[8];
        usize n = 0;
        for (Point g : grid)
            if (n < 8) pts[n++] = at(g.x, g.y);
        // Zero selects the pen's own width. An explicit width is in pixels, not grid units, which
        // is why callers pass multiples of `p.s`.
        polyline(list, c, width > 0 ? width : s, closed, std::span<const Point>(pts, n));
    }
    void line(f32 a0, f32 b0, f32 a1, f32 b1, f32 width = 0) const { poly({{a0, b0}, {a1, b1}}, false, width); }
    void circle(f32 a, f32 b, f32 r) const { ellipse(list, c, ox + a * u, oy + b * u, r * u, r * u, s); }
    // Differs from circle only in the last argument: 0 in place of a stroke width gives a filled
    // disc.
    void dot(f32 a, f32 b, f32 r) const { ellipse(list, c, ox + a * u, oy + b * u, r * u, r * u, 0); }
    void outline_rect(f32 a, f32 b, f32 w, f32 h, f32 radius) const {
        stroke_round_rect(list, c, Rect{ox + a * u, oy + b * u, w * u, h * u}, radius * u, s);
    }

    void start(f32 a, f32 b) const {
        begin_shape(list);
        Point p = at(a, b);
        move_to(list, p.x, p.y);
    }
    void to(f32 a, f32 b) const {
        Point p = at(a, b);
        line_to(list, p.x, p.y);
    }
    void cubic(f32 c1a, f32 c1b, f32 c2a, f32 c2b, f32 a, f32 b) const {
        Point p1 = at(c1a, c1b), p2 = at(c2a, c2b), p = at(a, b);
        cubic_to(list, p1.x, p1.y, p2.x, p2.y, p.x, p.y);
    }
    void stroke() const { _end_shape(list, Command_Kind::Stroke_Path, c, s); }
    void fill() const {
        // Joins the last point to the first, so callers need not close the path; stroke leaves it
        // open unless close_path is called first.
        close_path(list);
        _end_shape(list, Command_Kind::Fill_Path, c, 0);
    }
    // A path along the circle (ca, cb, r) from angle a0 through `sweep`
    // radians in n segments (y grows downwards, so positive turns clockwise).
    void arc_path(f32 ca, f32 cb, f32 r, f32 a0, f32 sweep, int n) const {
        // Leaves the shape open: the caller must follow with stroke or fill.
        start(ca + r * std::cos(a0), cb + r * std::sin(a0));
        for (int k = 1; k <= n; ++k) {
            // Each angle is worked out from k rather than added up, so rounding does not
            // accumulate and step n lands on a0 + sweep.
            f32 a = a0 + f32(k) * sweep / f32(n);
            to(ca + r * std::cos(a), cb + r * std::sin(a));
        }
    }
};

// Branch and Merge: two commits on a trunk, a third on the side at height
// `side`, and the curve (a cubic from `from` to `to`) that joins them.
void fork(const Pen& p, f32 side, Point from, Point c1, Point c2, Point to) {
    p.circle(4.5f, 3.5f, 1.8f);
    p.circle(4.5f, 12.5f, 1.8f);
    p.circle(11.5f, side, 1.8f);
    // Runs from 3.5 + 1.8 to 12.5 - 1.8, so the trunk meets the two rings without entering them.
    p.line(4.5f, 5.3f, 4.5f, 10.7f);
    p.start(from.x, from.y);
    p.cubic(c1.x, c1.y, c2.x, c2.y, to.x, to.y);
    p.stroke();
}

// The arrow of Fetch and Pull; they differ only below it.
void down_arrow(const Pen& p) {
    p.line(8, 2, 8, 11);
    p.poly({{4, 7.5f}, {8, 11.5f}, {12, 7.5f}});
}

void draw(const Pen& p, Icon icon) {
    // There is no default case: a new Icon needs its own case here, and kIconCount must grow with
    // it or draw_icon turns it away.
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Branch:
        // Starts at the bottom of the side ring (5 + 1.8) and ends at the top of the lower trunk
        // ring.
        fork(p, 5, {11.5f, 6.8f}, {11.5f, 9.5f}, {4.5f, 8.5f}, {4.5f, 10.7f});
        break;
    case Icon::Tag:
        p.poly({{2, 2.5f}, {8, 2.5f}, {14, 8.5f}, {8.5f, 14}, {2, 7.5f}}, true);
        p.dot(5.2f, 5.7f, 1.1f);
        break;
    case Icon::Remote:  // a cloud
        p.start(4.5f, 12.5f);
        p.cubic(1.5f, 12.5f, 1, 8, 4.5f, 7.5f);
        p.cubic(5, 3, 11.5f, 3, 12, 7);
        p.cubic(15.5f, 7.3f, 15.2f, 12.5f, 12, 12.5f);
        // Draws the flat base, from (12, 12.5) back to (4.5, 12.5).
        close_path(p.list);
        p.stroke();
        break;
    case Icon::Stash:
        p.outline_rect(2, 6.5f, 12, 7, 1.5f);
        p.line(3.5f, 4, 12.5f, 4);
        p.line(5, 1.8f, 11, 1.8f);
        p.line(6, 9.5f, 10, 9.5f);
        break;
    case Icon::Commit:
        p.circle(8, 8, 3);
        p.line(1, 8, 5, 8);
        p.line(11, 8, 15, 8);
        break;
    case Icon::Changes:
        p.outline_rect(2.5f, 1.5f, 11, 13, 2);
        p.line(5.5f, 6, 10.5f, 6);
        p.line(8, 3.5f, 8, 8.5f);
        p.line(5.5f, 11.5f, 10.5f, 11.5f);
        break;
    case Icon::History:
        // From the top, 288 degrees clockwise in steps of 14.4, leaving a gap at the upper left.
        p.arc_path(8, 8, 6, -kPi / 2, 1.6f * kPi, 20);
        p.stroke();
        p.poly({{8, 4.5f}, {8, 8}, {10.5f, 9.5f}});
        break;
    case Icon::Fetch:
        down_arrow(p);
        p.dot(8, 14.3f, 1.1f);
        break;
    case Icon::Pull:
        down_arrow(p);
        p.line(3, 14.5f, 13, 14.5f);
        break;
    case Icon::Push:
        p.line(8, 14, 8, 5);
        p.poly({{4, 8.5f}, {8, 4.5f}, {12, 8.5f}});
        p.line(3, 1.5f, 13, 1.5f);
        break;
    case Icon::Refresh:
        // Starts at -0.35 pi, about (10.5, 3.1), and ends at 1.3 pi, leaving a 63 degree gap at
        // the top.
        p.arc_path(8, 8, 5.5f, -1.0995574f, 1.65f * kPi, 18);
        p.stroke();
        p.poly({{13.5f, 1.5f}, {13.2f, 4.8f}, {10, 4.3f}});
        break;
    case Icon::Plus:
        p.line(8, 3, 8, 13);
        p.line(3, 8, 13, 8);
        break;
    case Icon::Minus:
        p.line(3, 8, 13, 8);
        break;
    case Icon::Check:
        p.poly({{3, 8.5f}, {6.5f, 12}, {13, 4.5f}}, false, 1.15f * p.s);
        break;
    case Icon::Close:
        p.line(4, 4, 12, 12);
        p.line(12, 4, 4, 12);
        break;
    case Icon::Chevron_Right:
        p.poly({{6, 3.5f}, {10.5f, 8}, {6, 12.5f}});
        break;
    case Icon::Chevron_Down:
        p.poly({{3.5f, 6}, {8, 10.5f}, {12.5f, 6}});
        break;
    case Icon::Chevron_Up:
        p.poly({{3.5f, 10}, {8, 5.5f}, {12.5f, 10}});
        break;
    case Icon::Search:
        p.circle(7, 7, 4.5f);
        p.line(10.3f, 10.3f, 14, 14);
        break;
    case Icon::File:
        p.poly({{3.5f, 1.5f}, {9.5f, 1.5f}, {12.5f, 4.5f}, {12.5f, 14.5f}, {3.5f, 14.5f}}, true);
        p.poly({{9.5f, 1.5f}, {9.5f, 4.5f}, {12.5f, 4.5f}});
        break;
    case Icon::Folder:
        p.poly({{1.5f, 3}, {6, 3}, {7.5f, 4.8f}, {14.5f, 4.8f}, {14.5f, 13}, {1.5f, 13}}, true);
        break;
    case Icon::Merge:
        // The reverse of Branch: from the bottom of the upper trunk ring to the top of the side
        // ring (10 - 1.8).
        fork(p, 10, {4.5f, 5.3f}, {4.5f, 8.5f}, {11.5f, 6}, {11.5f, 8.2f});
        break;
    case Icon::Warning:
        p.poly({{8, 1.8f}, {14.8f, 14}, {1.2f, 14}}, true);
        p.line(8, 6, 8, 9.5f);
        p.dot(8, 11.8f, 0.9f);
        break;
    case Icon::Undo:
        p.start(4, 6);
        p.to(10, 6);
        p.cubic(15, 6, 15, 13.5f, 10, 13.5f);
        p.to(6, 13.5f);
        p.stroke();
        p.poly({{6.5f, 3}, {3.5f, 6}, {6.5f, 9}});
        break;
    case Icon::Arrow_Left:
        p.line(13, 8, 3, 8);
        p.poly({{7, 4}, {3, 8}, {7, 12}});
        break;
    case Icon::Arrow_Right:
        p.line(3, 8, 13, 8);
        p.poly({{9, 4}, {13, 8}, {9, 12}});
        break;
    case Icon::Dot:
        p.dot(8, 8, 3);
        break;
    case Icon::More:
        p.dot(3.5f, 8, 1.3f);
        p.dot(8, 8, 1.3f);
        p.dot(12.5f, 8, 1.3f);
        break;
    case Icon::Settings:
        p.circle(8, 8, 2.3f);
        for (int k = 0; k < 8; ++k) {
            // Eight teeth, 45 degrees apart; k = 0 gives the one from (12.6, 8) to (14.6, 8).
            f32 a = f32(k) * kPi / 4, cs = std::cos(a), sn = std::sin(a);
            p.line(8 + 4.6f * cs, 8 + 4.6f * sn, 8 + 6.6f * cs, 8 + 6.6f * sn, 1.2f * p.s);
        }
        break;
    case Icon::Sparkle:
        p.poly({{8, 1.5f}, {9.7f, 6.3f}, {14.5f, 8}, {9.7f, 9.7f}, {8, 14.5f}, {6.3f, 9.7f}, {1.5f, 8}, {6.3f, 6.3f}},
               true);
        break;
    case Icon::Contrast:
        p.circle(8, 8, 6);
        p.arc_path(8, 8, 6, -kPi / 2, kPi, 16);  // the right half, (8, 2) to (8, 14)
        p.fill();
        break;
    }
}

}  // namespace

void draw_icon(Paint_List* list, Rect rect, Icon icon, Color colour, f32 size) {
    // Written as !(size > 0) so that NaN is refused too. The count check works because None is 0
    // and the last icon's value equals kIconCount.
    if (!list || icon == Icon::None || u8(icon) > kIconCount || !(size > 0)) return;
    Pen p;
    p.list = list;
    // A 15 px icon in an 18 px wide rect starts 1.5 px in. A size larger than the rect gives a
    // negative offset, so the icon spills out equally on both sides.
    p.ox = rect.x + (rect.w - size) / 2;
    p.oy = rect.y + (rect.h - size) / 2;
    p.u = size / 16;
    // At size 16 the stroke is 1.5 px; at size 14 it would be 1.3125, so 1.4 is used.
    p.s = std::max(1.5f * p.u, 1.4f);
    p.c = colour;
    draw(p, icon);
}

void draw_icon(Ui_Context& ui, Rect rect, Icon icon, Color colour, f32 size) {
    draw_icon(ui.list, rect, icon, colour, size);
}

}  // namespace brenvik
