// Key, text and click translation for the SDL back end. The chord character
// prefers the layout's own character and falls back to the US letter or
// digit of the physical key, so shortcuts work on non-Latin layouts.
#include "editor/platform/window/input_sdl.h"

#include <SDL2/SDL.h>

#include <cmath>

namespace brenvik::window {
namespace {

constexpr u32 kDoubleClickMs = 500;
constexpr f32 kDoubleClickPx = 4;

bool _altgr(u16 mod) { return (mod & (KMOD_MODE | KMOD_RALT)) != 0; }

Key _special(i32 sym) {
    switch (sym) {
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_TAB: return Key::Tab;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_PAGEUP: return Key::Page_Up;
        case SDLK_PAGEDOWN: return Key::Page_Down;
        case SDLK_END: return Key::End;
        case SDLK_HOME: return Key::Home;
        case SDLK_LEFT: return Key::Left;
        case SDLK_UP: return Key::Up;
        case SDLK_RIGHT: return Key::Right;
        case SDLK_DOWN: return Key::Down;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_APPLICATION:
        case SDLK_MENU: return Key::Menu;
        default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return static_cast<Key>(static_cast<u16>(Key::F1) + (sym - SDLK_F1));
    return Key::None;
}

u32 _chord_char(i32 sym, i32 scancode) {
    if (sym == SDLK_SPACE) return ' ';
    if (sym >= 33 && sym <= 126) return static_cast<u32>(sym >= 'A' && sym <= 'Z' ? sym - 'A' + 'a' : sym);
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'a' + static_cast<u32>(scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + static_cast<u32>(scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0) return '0';
    return 0;
}

}  // namespace

u32 _mods(u16 mod) {
    u32 m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    if (mod & KMOD_ALT) m |= kModAlt;
    if (mod & KMOD_GUI) m |= kModSuper;
    if (_altgr(mod)) m |= kModCtrl | kModAlt;
    return m;
}

bool _translate_key(i32 sym, i32 scancode, u16 mod, Window_Key_Event* out) {
    u32 mods = _mods(mod);
    if (Key k = _special(sym); k != Key::None) {
        *out = Window_Key_Event{k, mods, 0};
        return true;
    }
    bool ctrl = mods & kModCtrl, alt = mods & kModAlt;
    // Plain and shifted keys type through text events as well; they come as
    // key presses too, or a binding of a plain key (Space stages the picked
    // files) could never match. Text fields ignore a character press without
    // Ctrl, and the keymap leaves plain presses to a focused text field.
    if (ctrl && alt) return false;  // AltGr (or Ctrl+Alt) types a character instead
    u32 ch = _chord_char(sym, scancode);
    if (ch == 0) return false;
    *out = Window_Key_Event{Key::Char, mods, ch};
    return true;
}

bool _text_allowed(u16 mod) {
    if ((mod & KMOD_CTRL) && !_altgr(mod)) return false;
    if (mod & KMOD_LALT) return false;
    return true;
}

std::string _clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) continue;
        out.push_back(c);
    }
    return out;
}

i32 _click_count(Click_State& s, u32 time_ms, f32 x, f32 y) {
    bool continues = s.any && time_ms - s.time_ms <= kDoubleClickMs && std::fabs(x - s.x) <= kDoubleClickPx &&
                     std::fabs(y - s.y) <= kDoubleClickPx;
    s.count = continues ? s.count % 3 + 1 : 1;
    s.any = true;
    s.time_ms = time_ms;
    s.x = x;
    s.y = y;
    return s.count;
}

Frame_Input_Kind _key_input_kind(i32 sym, i32 scancode) {
    const bool modifier = (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) ||
                          scancode == SDL_SCANCODE_MODE || scancode == SDL_SCANCODE_CAPSLOCK ||
                          scancode == SDL_SCANCODE_NUMLOCKCLEAR || scancode == SDL_SCANCODE_SCROLLLOCK ||
                          sym == SDLK_MODE;
    if (modifier) return Frame_Input_Kind::Other;
    return _special(sym) == Key::None ? Frame_Input_Kind::Typing_Key : Frame_Input_Kind::Command_Key;
}

bool _frame_takes(Frame_Input& f, Frame_Input_Kind kind, i32 x, i32 y) {
    const bool moved = f.buttons && (x != f.button_x || y != f.button_y);
    switch (kind) {
        case Frame_Input_Kind::Other: return true;
        case Frame_Input_Kind::Typing_Key:
        case Frame_Input_Kind::Command_Key:
            if (f.buttons || f.keys) return false;
            f.keys = true;
            f.text_may_follow = kind == Frame_Input_Kind::Typing_Key;
            return true;
        case Frame_Input_Kind::Text:
            // Text comes right after the press that typed it, and a long one
            // in several events; text alone (from an input method) starts a
            // frame's typing like a key press.
            if (f.buttons || (f.keys && !f.text_may_follow)) return false;
            f.keys = true;
            f.text_may_follow = true;
            return true;
        case Frame_Input_Kind::Button:
            if (f.keys || moved) return false;
            f.buttons = true;
            f.button_x = x;
            f.button_y = y;
            return true;
        case Frame_Input_Kind::Pointer:
            // The frame sees the pointer's last place only: a press or
            // release would be read where the pointer went afterwards.
            return !moved;
    }
    return true;
}

}  // namespace brenvik::window
