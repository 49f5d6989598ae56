// Damage in places apart: the commands two versions of a list both have,
// matched in order, and the extents of the rest, joined into a few rects of
// device pixels that a frame redraws each on its own.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "editor/platform/gfx/gfx_render.h"

namespace brenvik {

namespace {

// A command's content as same_command compares it, folded into a key to
// find its like in the other list quickly (same_command has the last word).
// Words at a time: this runs over whole lists.
u64 mix_bytes(const void* data, usize size, u64 h) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    auto mix = [&h](u64 w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    };
    for (; size >= 8; p += 8, size -= 8) {
        u64 w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    u64 last = size;
    for (usize i = 0; i < size; ++i) last = last << 8 | p[i];
    mix(last ^ 0xA5A5A5A5A5A5A5A5ull);
    return h;
}

template <class T>
u64 mix_slice(std::span<const T> s, u64 h) {
    return s.empty() ? mix_bytes(&h, 0, h) : mix_bytes(s.data(), s.size_bytes(), h);
}

u64 command_key(const List_View& v, const Command& c) {
    u64 h = mix_bytes(&c, offsetof(Command, range), 0x51ED270B27E5A4CDull);
    switch (c.kind) {
        case Command_Kind::Text:
        case Command_Kind::Text_Box:
            h = mix_slice(slice_of(v.text, c.range.start, c.range.count), h);
            return mix_slice(slice_of(v.spans, c.span_range.start, c.span_range.count), h);
        case Command_Kind::Push_Clip: return mix_slice(slice_of(v.clips, c.range.start, 1), h);
        case Command_Kind::Polyline:
        case Command_Kind::Fill_Path:
        case Command_Kind::Stroke_Path:
            h = mix_slice(slice_of(v.points, c.range.start, c.range.count), h);
            return mix_slice(slice_of(v.verbs, c.verb_range.start, c.verb_range.count), h);
        default: return h;
    }
}

struct Keyed {
    u64 key = 0;
    u32 at = 0;
    bool operator<(const Keyed& o) const { return key != o.key ? key < o.key : at < o.at; }
};

// Where the next command with `key` lies at or after `from`; -1 if nowhere.
i64 next_like(const std::vector<Keyed>& sorted, u64 key, u32 from) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), Keyed{key, from});
    return it != sorted.end() && it->key == key ? i64(it->at) : -1;
}

// At most this many places are drawn apart; more are joined. Changes in
// more places than are sought are drawn whole.
constexpr usize kPlaces = 8;
constexpr usize kPlacesSought = 64;

}  // namespace

// The commands that differ between two versions of one list, each place
// apart: the commands both have, in the same order, are matched (where the
// lists part, the nearer match is taken), and every other command adds its
// extent as a box of its own; so does, in both lists, a matched command
// drawn under other clips (a list's clip that moved, around rows that did
// not). Outside those boxes only matched commands paint, in the same order
// under the same clips, so the pixels there come out as before. False,
// adding nothing, when a command's extent is unknown or when most of the
// lists differ, which leaves nothing apart to gain.
bool apart_damage(const List_View& was, const List_View& now, std::vector<Box>& boxes) {
    const usize na = was.commands.size(), nb = now.commands.size();
    const auto [head, tail] = shared_ends(was, now);
    const usize ma = na - head - tail, mb = nb - head - tail;
    if (ma + mb > (usize(1) << 20)) return false;
    static std::vector<u64> keys_a, keys_b;
    static std::vector<Keyed> sorted_a, sorted_b;
    // Per command from `head` on: its match in the other list (-1: none).
    static std::vector<i64> match_a, match_b;
    auto keyed = [](const List_View& v, usize from, usize n, std::vector<u64>& keys, std::vector<Keyed>& sorted) {
        keys.resize(n);
        sorted.resize(n);
        for (usize i = 0; i < n; ++i) {
            keys[i] = command_key(v, v.commands[from + i]);
            sorted[i] = Keyed{keys[i], u32(i)};
        }
        std::sort(sorted.begin(), sorted.end());
    };
    keyed(was, head, ma, keys_a, sorted_a);
    keyed(now, head, mb, keys_b, sorted_b);
    match_a.assign(na - head, -1);
    match_b.assign(nb - head, -1);
    const usize most_unmatched = (ma + mb) / 2;
    usize unmatched = 0;
    u32 i = 0, j = 0;
    while (i < ma && j < mb) {
        if (keys_a[i] == keys_b[j] && same_command(was, was.commands[head + i], now, now.commands[head + j])) {
            match_a[i] = j, match_b[j] = i;
            ++i, ++j;
            continue;
        }
        const i64 in_b = next_like(sorted_b, keys_a[i], j + 1);
        const i64 in_a = next_like(sorted_a, keys_b[j], i + 1);
        if (in_b < 0 && in_a < 0) {
            ++i, ++j;
            unmatched += 2;
        } else if (in_b >= 0 && (in_a < 0 || in_b - j <= in_a - i)) {
            unmatched += usize(in_b - j);
            j = u32(in_b);
        } else {
            unmatched += usize(in_a - i);
            i = u32(in_a);
        }
        if (unmatched > most_unmatched) return false;
    }
    if (unmatched + (ma - i) + (mb - j) > most_unmatched) return false;
    for (usize k = 0; k < tail; ++k) match_a[ma + k] = i64(mb + k), match_b[mb + k] = i64(ma + k);
    // The clips each command from `head` on draws under: the box they
    // leave, and the innermost push in force, whose enclosing pushes lead
    // back to the list's start (the renderer applies nested rects one by
    // one, so equal boxes are not enough). The head is the same in both
    // lists, and so are its clips.
    static std::vector<Box> clip_a, clip_b;
    static std::vector<i32> inner_a, inner_b, outer_a, outer_b;
    auto walk = [&](const List_View& v, usize n, std::vector<Box>& clip, std::vector<i32>& inner,
                    std::vector<i32>& outer) {
        clip.resize(n - head);
        inner.resize(n - head);
        outer.assign(n, -1);
        Clip_Walk clips;
        i32 pushed[kClipMax + 1] = {-1};
        for (usize k = 0; k < n; ++k) {
            const Command& c = v.commands[k];
            if (c.kind == Command_Kind::Push_Clip && clips.depth < kClipMax) {
                outer[k] = pushed[clips.depth];
                pushed[clips.depth + 1] = i32(k);
            }
            clips.enter(v, c);
            if (k < head) continue;
            clip[k - head] = clips.top();
            inner[k - head] = pushed[std::min(clips.depth, kClipMax)];
        }
    };
    walk(was, na, clip_a, inner_a, outer_a);
    walk(now, nb, clip_b, inner_b, outer_b);
    auto same_clips = [&](i32 a, i32 b) {
        for (; a >= 0 && b >= 0; a = outer_a[usize(a)], b = outer_b[usize(b)])
            if (!same_command(was, was.commands[usize(a)], now, now.commands[usize(b)])) return false;
        return a < 0 && b < 0;
    };
    // What paints differently: every drawing command not matched, or
    // matched under other clips.
    auto add = [&](const List_View& v, usize n, const std::vector<i64>& match, const std::vector<Box>& clip,
                   bool old_list) {
        for (usize k = 0; k < n - head; ++k) {
            const Command& c = v.commands[head + k];
            if (is_clip(c)) continue;
            if (match[k] >= 0) {
                const usize o = usize(match[k]);
                if (old_list ? same_clips(inner_a[k], inner_b[o]) : same_clips(inner_a[o], inner_b[k])) continue;
            }
            Box e;
            if (!clipped_extent(v, c, clip[k], e)) return false;
            if (!e.empty()) boxes.push_back(e);
        }
        return true;
    };
    const usize before = boxes.size();
    if (add(was, na, match_a, clip_a, true) && add(now, nb, match_b, clip_b, false)) return true;
    boxes.resize(before);
    return false;
}

// Device pixels of a damage box: rounded out, with room for antialiasing,
// cut to the window.
Pixel_Rect device_rect(const Box& box, f64 sc, i32 width, i32 height) {
    const f64 x0 = std::max(std::floor(box.x0 * sc) - 2, 0.0), y0 = std::max(std::floor(box.y0 * sc) - 2, 0.0);
    const f64 x1 = std::min(std::ceil(box.x1 * sc) + 2, f64(width)), y1 = std::min(std::ceil(box.y1 * sc) + 2, f64(height));
    return {i32(x0), i32(y0), std::max(i32(x1 - x0), 0), std::max(i32(y1 - y0), 0)};
}

Pixel_Rect rects_united(const Pixel_Rect& a, const Pixel_Rect& b) {
    const i32 x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
}

// The boxes as a few rects of device pixels: those that meet or touch are
// joined, then the two whose joining adds least, until few enough remain.
bool places_of(const std::vector<Box>& boxes, f64 sc, i32 width, i32 height, std::vector<Pixel_Rect>& out) {
    out.clear();
    auto touch = [](const Pixel_Rect& a, const Pixel_Rect& b) {
        return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
    };
    // A command's box mostly touches the one drawn before it (a row's
    // texts, a tree's rows): joined in one pass first.
    for (const Box& b : boxes) {
        const Pixel_Rect r = device_rect(b, sc, width, height);
        if (r.w <= 0 || r.h <= 0) continue;
        if (!out.empty() && touch(out.back(), r))
            out.back() = rects_united(out.back(), r);
        else
            out.push_back(r);
    }
    if (out.size() > kPlacesSought) {
        out.clear();
        return false;
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (usize i = 0; i < out.size(); ++i)
            for (usize k = i + 1; k < out.size(); ++k)
                if (touch(out[i], out[k])) {
                    out[i] = rects_united(out[i], out[k]);
                    out.erase(out.begin() + i64(k));
                    joined = true;
                    k = i;
                }
    }
    while (out.size() > kPlaces) {
        usize bi = 0, bk = 1;
        i64 best = -1;
        for (usize i = 0; i < out.size(); ++i)
            for (usize k = i + 1; k < out.size(); ++k) {
                const i64 grows = pixel_area(rects_united(out[i], out[k])) - pixel_area(out[i]) - pixel_area(out[k]);
                if (best < 0 || grows < best) best = grows, bi = i, bk = k;
            }
        out[bi] = rects_united(out[bi], out[bk]);
        out.erase(out.begin() + i64(bk));
    }
    return true;
}

}  // namespace brenvik
