// The action table, the bindings and "keybindings.json": reading chord texts,
// loading the file over the defaults, writing back what differs from them,
// and binding one chord with the clash rules. Shortcut texts for tooltips.
#include "app/keys/keymap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "app/json.h"
#include "app/toast.h"
#include "app/workspace.h"
#include "core/file_read.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;
constexpr std::string_view kNotUnderstood = "Some entries in keybindings.json were not understood and are ignored";
constexpr std::string_view kNotRead =
    "keybindings.json could not be read as key bindings and is ignored: the default key bindings are used";

// `ch` puts the character in `rune` and `k` leaves `rune` at 0. chord_equal compares all three
// fields, so a chord read from the file must be built the same way to match a default.
constexpr Chord ch(char c, Mods mods = 0) { return Chord{Key::Char, mods, i32(c)}; }
constexpr Chord k(Key key, Mods mods = 0) { return Chord{key, mods, 0}; }
constexpr Mods C = kModCtrl, S = kModShift;

}  // namespace

// A row's position is its action's number: the bindings, to_text and each Action(i) loop index by
// it, so rows and enum must stay in the same order. The id is what the file holds; renaming one
// makes existing entries for it unknown to _apply. Ctrl+C stands in two rows because History and
// Branches do not clash.
constinit const std::array<Action_Info, kActionCount> action_defaults = {{
    {"home", "Repositories (home screen)", Action_Group::App, {ch('t', C), {}}},
    {"open_repo", "Open repository…", Action_Group::App, {ch('o', C), {}}},
    {"close_tab", "Close tab", Action_Group::App, {ch('w', C), {}}},
    {"next_tab", "Next tab", Action_Group::App, {k(Key::Tab, C), k(Key::Page_Down, C)}},
    {"prev_tab", "Previous tab", Action_Group::App, {k(Key::Tab, C | S), k(Key::Page_Up, C)}},
    {"shortcuts_help", "Keyboard shortcuts", Action_Group::App, {k(Key::F1), ch('/', C)}},
    {"settings", "Settings", Action_Group::App, {ch(',', C), {}}},
    {"toggle_theme", "Switch theme (System, Light, Dark)", Action_Group::App, {}},
    {"refresh", "Refresh", Action_Group::Repository, {k(Key::F5), ch('r', C)}},
    {"show_history", "Show all commits", Action_Group::Repository, {ch('1', C), {}}},
    {"show_changes", "Show local changes", Action_Group::Repository, {ch('2', C), {}}},
    {"fetch", "Fetch", Action_Group::Repository, {ch('f', C | S), {}}},
    {"pull", "Pull", Action_Group::Repository, {ch('l', C | S), {}}},
    {"push", "Push", Action_Group::Repository, {ch('p', C | S), {}}},
    {"new_branch", "New branch…", Action_Group::Repository, {ch('b', C), {}}},
    {"stash", "Stash changes…", Action_Group::Repository, {ch('s', C | S), {}}},
    {"stash_pop", "Pop latest stash", Action_Group::Repository, {}},
    {"focus_next", "Move focus to the next pane", Action_Group::Repository, {k(Key::Tab), {}}},
    {"focus_prev", "Move focus to the previous pane", Action_Group::Repository, {k(Key::Tab, S), {}}},
    {"find", "Search commits", Action_Group::Repository, {ch('f', C), {}}},
    {"stage_toggle", "Stage / unstage selected files", Action_Group::Changes, {ch(' '), k(Key::Enter)}},
    {"select_all", "Select all files in the list", Action_Group::Changes, {ch('a', C), {}}},
    {"stage_all", "Stage all", Action_Group::Changes, {ch('a', C | S), {}}},
    {"unstage_all", "Unstage all", Action_Group::Changes, {ch('u', C | S), {}}},
    {"discard", "Discard changes to selected file…", Action_Group::Changes, {k(Key::Delete), {}}},
    {"commit", "Commit", Action_Group::Changes, {k(Key::Enter, C), {}}},
    {"focus_message", "Edit commit message", Action_Group::Changes, {ch('m', C), {}}},
    {"copy_sha", "Copy commit hash", Action_Group::History, {ch('c', C), {}}},
    {"next_conflict", "Next conflict", Action_Group::Merge, {k(Key::F8), {}}},
    {"prev_conflict", "Previous conflict", Action_Group::Merge, {k(Key::F8, S), {}}},
    {"save_resolved", "Save & mark resolved", Action_Group::Merge, {ch('s', C), {}}},
    {"merge_undo", "Undo", Action_Group::Merge, {ch('z', C), {}}},
    {"merge_redo", "Redo", Action_Group::Merge, {ch('z', C | S), ch('y', C)}},
    {"copy_ref_name", "Copy branch or tag name", Action_Group::Branches, {ch('c', C), {}}},
}};

namespace {

template <usize N>
bool _is_any(std::string_view s, const std::string_view (&words)[N]) {
    for (std::string_view w : words)
        if (ascii_iequal(s, w)) return true;
    return false;
}

// The code point of a text that is exactly one well-formed UTF-8 character.
std::optional<i32> _single_code_point(std::string_view s) {
    // The first character must span the whole text, so "ab" is refused here. A lone byte of 0x80
    // or more also has length 1 and is refused two lines below.
    if (s.empty() || utf8_char_len(s, 0) != s.size()) return std::nullopt;
    const u8 b0 = u8(s[0]);
    if (s.size() == 1) return b0 < 0x80 ? std::optional<i32>(b0) : std::nullopt;
    // The lead byte gives its low 5, 4 or 3 bits, and each further byte adds 6. For "é" (C3 A9)
    // that is 0x03 shifted by 6, plus 0x29, which makes 0xE9.
    i32 cp = s.size() == 2 ? (b0 & 0x1F) : s.size() == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (usize i = 1; i < s.size(); ++i) cp = (cp << 6) | (u8(s[i]) & 0x3F);
    return cp;
}

// Adds the named modifier to `mods`, or returns false and leaves it alone. Naming one twice does
// no harm, and "cmd" and "ctrl" give the same bit.
bool _modifier(std::string_view name, Mods& mods) {
    static constexpr std::string_view ctrl[] = {"ctrl", "control", "cmd", "command", "primary"};
    static constexpr std::string_view alt[] = {"alt", "opt", "option"};
    static constexpr std::string_view super[] = {"super", "meta", "win"};
    if (_is_any(name, ctrl)) mods |= kModCtrl;
    else if (ascii_iequal(name, "shift")) mods |= kModShift;
    else if (_is_any(name, alt)) mods |= kModAlt;
    else if (_is_any(name, super)) mods |= kModSuper;
    else return false;
    return true;
}

std::optional<Chord> _key_chord(std::string_view name) {
    static constexpr std::string_view escape[] = {"esc", "escape"};
    static constexpr std::string_view page_up[] = {"pgup", "pageup", "page_up"};
    static constexpr std::string_view page_down[] = {"pgdn", "pagedown", "page_down"};
    static constexpr std::string_view enter[] = {"enter", "return"};
    // Refused before the loop over the key names can match it; keymap_bind turns Escape away as
    // well, so neither the file nor a single binding can take that key.
    if (_is_any(name, escape)) return std::nullopt;
    if (ascii_iequal(name, "del")) return Chord{Key::Delete, 0, 0};
    if (ascii_iequal(name, "ins")) return Chord{Key::Insert, 0, 0};
    if (ascii_iequal(name, "plus")) return Chord{Key::Char, 0, '+'};
    if (_is_any(name, page_up)) return Chord{Key::Page_Up, 0, 0};
    if (_is_any(name, page_down)) return Chord{Key::Page_Down, 0, 0};
    if (ascii_iequal(name, "space")) return Chord{Key::Char, 0, ' '};
    if (_is_any(name, enter)) return Chord{Key::Enter, 0, 0};
    // The names chord_string writes, from Backspace to F12 (Esc refused above).
    for (u8 key = u8(Key::Backspace); key <= u8(Key::F12); ++key) {
        Chord c{Key(key), 0, 0};
        char buf[16];
        // A fresh arena over `buf` for each key: the text made by chord_string is needed only for
        // this comparison, and what is returned is the chord, not the text.
        std::pmr::monotonic_buffer_resource mem(buf, sizeof buf);
        if (ascii_iequal(name, chord_string(c, &mem))) return c;
    }
    if (std::optional<i32> cp = _single_code_point(name)) {
        // Letters are held in lower case, so "ctrl+S" and "ctrl+s" are the same chord and Shift
        // has to be named. Only A to Z are folded.
        i32 r = *cp >= 'A' && *cp <= 'Z' ? *cp - 'A' + 'a' : *cp;
        return Chord{Key::Char, 0, r};
    }
    return std::nullopt;
}

// A text as a JSON string literal: quotes and backslashes escaped, control
// characters as \u00xx, invalid UTF-8 bytes as U+FFFD.
void _json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (usize i = 0; i < text.size();) {
        usize len = utf8_char_len(text, i);
        u8 c = u8(text[i]);
        // A character of length 1 with its high bit set is a byte that belongs to no valid
        // sequence. It is replaced alone, and reading goes on at the next byte.
        if (len == 1 && c >= 0x80) {
            out.append("\xEF\xBF\xBD");
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            out.append(format("\\u%04x", i64(c)));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

// Ordering by id keeps the written file's lines in the same order even when rows of the action
// table move.
bool _action_less(Action a, Action b) { return action_info(a).id < action_info(b).id; }

// Slot 0 is empty only when slot 1 is too.
void _settle(std::array<Chord, 2>& slots) {
    // With {F1, Ctrl+/}, clearing slot 0 gives {Ctrl+/, empty}. Since action_at_defaults compares
    // slot by slot, a gap left in front would make equal bindings look changed.
    if (chord_empty(slots[0])) {
        slots[0] = slots[1];
        slots[1] = Chord{};
    }
}

bool _groups_clash(Action_Group a, Action_Group b) {
    // Chords of the App and Repository groups clash with those of every group; the other groups
    // clash only within themselves. So Ctrl+S may save in Merge and do something else in Changes,
    // but not in Repository.
    auto wide = [](Action_Group g) { return g == Action_Group::App || g == Action_Group::Repository; };
    return wide(a) || wide(b) || a == b;
}

// Applies the parsed file; false when some entry or chord was not understood.
bool _apply(App& app, const Json& root) {
    bool all_understood = true;
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::string_view key = it.key();
        // The entry is then treated as "focus_next" throughout, and a later save writes it under
        // that id.
        if (key == "switch_list") key = "focus_next";  // the name of earlier versions
        auto row = std::find_if(action_defaults.begin(), action_defaults.end(),
                                [&](const Action_Info& info) { return info.id == key; });
        if (row == action_defaults.end()) {
            all_understood = false;
            continue;
        }
        auto& slots = app.bindings[usize(row - action_defaults.begin())];
        // An entry replaces both slots and is not merged with the defaults: "refresh": [] removes
        // F5 and Ctrl+R, while an action the file does not name keeps its defaults.
        slots = {Chord{}, Chord{}};
        usize next = 0;
        for (const Json& text : *it) {
            // `get_ref` throws when the value is not a string, so _well_formed must have accepted
            // `root` before this runs.
            std::optional<Chord> c = parse_chord(text.get_ref<const std::string&>());
            // A chord that is not understood uses up no slot: ["nokey", "f5"] puts F5 in slot 0,
            // so no gap arises in front. A third valid chord has no slot and counts as not
            // understood.
            if (!c || next >= 2) {
                all_understood = false;
                continue;
            }
            slots[next++] = *c;
        }
    }
    return all_understood;
}

// An object whose every value is an array of texts.
bool _well_formed(const Json& root) {
    if (!root.is_object()) return false;
    // Going through an object this way yields its values, not its keys. Unknown action names
    // therefore pass here and are left to _apply; an empty object passes too.
    for (const Json& value : root) {
        if (!value.is_array()) return false;
        for (const Json& text : value)
            if (!text.is_string()) return false;
    }
    return true;
}

}  // namespace

std::string_view to_text(Action action) {
    static constexpr std::string_view kNames[] = {
        "Home",          "Open_Repo",     "Close_Tab",     "Next_Tab",     "Prev_Tab",     "Shortcuts_Help",
        "Settings",      "Toggle_Theme",  "Refresh",       "Show_History", "Show_Changes", "Fetch",
        "Pull",          "Push",          "New_Branch",    "Stash",        "Stash_Pop",    "Focus_Next",
        "Focus_Prev",    "Find",          "Stage_Toggle",  "Select_All",   "Stage_All",    "Unstage_All",
        "Discard",       "Commit",        "Focus_Message", "Copy_Sha",     "Next_Conflict", "Prev_Conflict",
        "Save_Resolved", "Merge_Undo",    "Merge_Redo",    "Copy_Ref_Name",
    };
    // Catches a missing or surplus name at build time, though not two names in the wrong order.
    static_assert(std::size(kNames) == kActionCount);
    usize i = usize(action);
    return i < kActionCount ? kNames[i] : std::string_view("?");
}

std::string_view to_text(Action_Group group) {
    static constexpr std::string_view kNames[] = {"App", "Repository", "Changes", "History", "Merge", "Branches"};
    usize i = usize(group);
    return i < kActionGroupCount ? kNames[i] : std::string_view("?");
}

std::string_view action_group_title(Action_Group group) {
    static constexpr std::string_view kTitles[] = {"General",       "Repository",      "Local changes",
                                                   "History",       "Merge conflicts", "Branches"};
    usize i = usize(group);
    return i < kActionGroupCount ? kTitles[i] : std::string_view();
}

std::string_view action_group_heading(Action_Group group) {
    static constexpr std::string_view kHeadings[] = {"GENERAL", "REPOSITORY",      "LOCAL CHANGES",
                                                     "HISTORY", "MERGE CONFLICTS", "BRANCHES"};
    usize i = usize(group);
    return i < kActionGroupCount ? kHeadings[i] : std::string_view();
}

Key_Bindings default_bindings() {
    Key_Bindings b{};
    for (usize i = 0; i < kActionCount; ++i) b[i] = action_defaults[i].defaults;
    return b;
}

// Modifiers do not count: a chord that holds only Ctrl is empty. Such a chord still differs from
// Chord{} in chord_equal, which is why keymap_bind stores a plain Chord{} when clearing.
bool chord_empty(const Chord& c) { return c.key == Key::None || (c.key == Key::Char && c.rune == 0); }

bool chord_equal(const Chord& a, const Chord& b) { return a.key == b.key && a.mods == b.mods && a.rune == b.rune; }

// Slots are compared in order, so the two default chords swapped count as a change and are written
// to the file.
bool action_at_defaults(const App& app, Action a) {
    const auto& slots = app.bindings[usize(a)];
    const auto& defaults = action_info(a).defaults;
    return chord_equal(slots[0], defaults[0]) && chord_equal(slots[1], defaults[1]);
}

std::optional<Chord> parse_chord(std::string_view text) {
    std::string_view rest = trim(text);
    if (rest.empty()) return std::nullopt;
    // Each round takes one modifier off the front, and their order does not matter. "Ctrl+Shift+P"
    // yields Ctrl, then Shift, and leaves "P". For "ctrl++" the first plus ends "ctrl", and the
    // search from position 1 finds none in the remaining "+", which becomes the key name.
    Mods mods = 0;
    // A "+" at the very start of what is left belongs to the key name, so
    // "ctrl++" and a lone "+" both name the plus key.
    for (usize plus = rest.find('+', 1); plus != std::string_view::npos; plus = rest.find('+', 1)) {
        if (!_modifier(trim(rest.substr(0, plus)), mods)) return std::nullopt;
        rest = rest.substr(plus + 1);
        if (rest.empty()) return std::nullopt;  // ends in a single "+"
    }
    std::string_view name = trim(rest);
    if (name.empty()) return std::nullopt;
    std::optional<Chord> c = _key_chord(name);
    if (!c) return std::nullopt;
    // Set last because _key_chord returns its chord without modifiers.
    c->mods = mods;
    return c;
}

void keymap_load(App& app) {
    // The path is worked out only once, and one that is already set is kept. Without a
    // configuration folder it stays empty: the defaults then apply, and keymap_save reports a
    // failure.
    if (app.keymap_path.empty()) {
        app.keymap_dir = config_dir();
        if (!app.keymap_dir.empty()) app.keymap_path = app.keymap_dir + "/keybindings.json";
    }
    std::string text;
    const File_Read_Result read = keymap_read(app.keymap_path, text);
    keymap_apply(app, read, text);
}

File_Read_Result keymap_read(const std::string& path, std::string& text) {
    // Emptied first, so no text from an earlier read is left when there is no path. That case is
    // reported as a missing file, which keymap_apply accepts without a message.
    text.clear();
    if (path.empty()) {
        File_Read_Result none;
        none.outcome = File_Read::Missing;
        return none;
    }
    return read_regular_file(path, kSettingsFileMax, text);
}

void keymap_apply(App& app, const File_Read_Result& read, std::string_view text) {
    // Both are reset before anything can return, so each early exit below leaves a full set of
    // defaults, and a mark from an earlier load does not reach the next save.
    app.bindings = default_bindings();
    app.keymap_aside = Ws_Aside::None;
    if (app.keymap_path.empty()) return;
    // What the user wrote is never lost: the first save moves a file that
    // could not be read or was not understood aside, and writes the
    // bindings that were understood.
    if (!read.ok()) {
        if (read.outcome == File_Read::Missing) return;
        // A folder where the file should be (or behind its link) is left
        // as it is; nothing is written there.
        if (read.error == EISDIR && settings_target(app.keymap_path) != app.keymap_path) {
            toast_error(format("%s leads to a folder, which is left as it is: the default key bindings are used and "
                               "changes to them are not saved",
                               utf8_shown_line(app.keymap_path)));
            return;
        }
        const std::string problem = file_read_problem(read, kSettingsFileMax);
        logf(Log_Level::Warn, "keys", "%q %s; using the default key bindings", app.keymap_path, problem);
        // `error` holds a system error number, or 0 when there is none; in that case the words
        // from file_read_problem explain the failure.
        if (read.error != 0)
            toast_error(format("Could not read %s (%s); the default key bindings are used",
                               utf8_shown_line(app.keymap_path), std::strerror(read.error)));
        else
            toast_error(format("%s %s; the default key bindings are used", utf8_shown_line(app.keymap_path), problem));
        // Only a mark: nothing is moved until keymap_save passes it to the writer, so a session
        // without a save leaves the file where it is.
        app.keymap_aside = Ws_Aside::Move;
        return;
    }
    // An empty file means no changes to the defaults. The parser would discard it as bad JSON, and
    // the user would get an error for it.
    if (text.empty()) return;
    // json_parse refuses such a text too, but its discarded result looks the same as for broken
    // JSON. Checking here first lets the message give the reason.
    if (json_depth(text) > kJsonDepthMax) {
        logf(Log_Level::Warn, "keys", "%q %s; using the default key bindings", app.keymap_path, kJsonTooDeep);
        toast_error(format("%s %s; the default key bindings are used", utf8_shown_line(app.keymap_path), kJsonTooDeep));
        app.keymap_aside = Ws_Aside::Move;
        return;
    }

    bool repeated = false;
    Json root = json_parse(text, repeated);
    // The shape is checked before anything is applied, so a file with one wrong value, such as
    // "push": "f5", changes no binding at all.
    if (root.is_discarded() || !_well_formed(root)) {
        logf(Log_Level::Warn, "keys", "%q is not an object of chord lists", app.keymap_path);
        toast(Toast_Kind::Error, kNotRead, kToastSeconds);
        app.keymap_aside = Ws_Aside::Move;
        return;
    }
    // An action named twice: only one of its lines could apply, and the
    // other would be gone with the first save.
    if (!_apply(app, root) || repeated) {
        logf(Log_Level::Warn, "keys", "%q has entries that are not understood%s", app.keymap_path,
             repeated ? " (an action named twice)" : "");
        toast(Toast_Kind::Error, kNotUnderstood, kToastSeconds);
        app.keymap_aside = Ws_Aside::Move;
        return;
    }
    // Comments are the user's own words, which the written file cannot hold.
    if (json_has_comments(text)) app.keymap_aside = Ws_Aside::Copy;
}

// Only actions that differ from their defaults are written, so the rest follow the table if its
// defaults change. With nothing changed the result is an object without entries, which loads as
// the defaults.
std::string keymap_text(const App& app) {
    std::vector<Action> changed;
    changed.reserve(kActionCount);
    for (usize i = 0; i < kActionCount; ++i)
        if (!action_at_defaults(app, Action(i))) changed.push_back(Action(i));
    std::sort(changed.begin(), changed.end(), _action_less);

    std::string out = "{\n";
    char buf[48];
    for (usize n = 0; n < changed.size(); ++n) {
        Action a = changed[n];
        out.append("  ");
        _json_string(out, action_info(a).id);
        out.append(": [");
        bool first = true;
        for (const Chord& c : app.bindings[usize(a)]) {
            // An action with both slots empty ends up as [], which _apply reads as unbound.
            // Leaving the action out would bring its defaults back on the next load.
            if (chord_empty(c)) continue;
            // `buf` is used again for each chord; that works because _json_string copies the text
            // into `out` before the next round writes over it.
            std::pmr::monotonic_buffer_resource mem(buf, sizeof buf);
            if (!first) out.append(", ");
            first = false;
            _json_string(out, chord_string(c, &mem));
        }
        // No comma after the last entry: the reader would accept one, but the file written is
        // strict JSON.
        out.append(n + 1 < changed.size() ? "],\n" : "]\n");
    }
    out.append("}\n");
    return out;
}

namespace {
// `error` is a system error number. keymap_save passes 0 when there is no path at all, which ends
// in the general message.
void _keymap_write_failed(std::string_view path, int error) {
    if (error == EROFS)
        toast_error(format("%s is read-only, so the key bindings are not saved", utf8_shown_line(path)));
    else if (error == EISDIR)
        toast_error(format("%s is not a file, so the key bindings are not saved", utf8_shown_line(path)));
    else
        toast_error(format("Could not write %s", utf8_shown_line(path)));
}
// Once, when the file the user had was kept before the first save.
void _keymap_kept(std::string_view, std::string_view copy) {
    toast(Toast_Kind::Info, format("Your earlier keybindings.json was kept as %s", utf8_shown_line(copy)), kToastSeconds);
}
}  // namespace

void keymap_save(App& app) {
    if (app.keymap_path.empty()) {
        _keymap_write_failed("keybindings.json", 0);
        return;
    }
    // The workspace's writer thread does the disk work; a failure comes back
    // to this thread as the toast.
    ws_write_async(app.ws, app.keymap_dir, app.keymap_path, keymap_text(app), _keymap_write_failed,
                   std::exchange(app.keymap_aside, Ws_Aside::None), _keymap_kept);
}

// Returns an action that lost the chord to this one. An empty result covers both a binding that
// took nothing away and a refused one (bad slot or action, or Escape), so it does not prove that
// the chord was stored.
std::optional<Action> keymap_bind(App& app, Action action, int slot, Chord chord) {
    if (slot < 0 || slot > 1 || usize(action) >= kActionCount) return std::nullopt;
    std::optional<Action> loser;
    if (!chord_empty(chord)) {
        if (chord.key == Key::Escape) return std::nullopt;
        const Action_Group group = action_info(action).group;
        for (usize o = 0; o < kActionCount; ++o) {
            // Groups that cannot clash are passed over: giving Ctrl+C to "copy_sha" leaves it with
            // "copy_ref_name" as well.
            if (!_groups_clash(action_defaults[o].group, group)) continue;
            for (int s = 0; s < 2; ++s) {
                // The slot being set is passed over, but the action's other slot is not. With {F5,
                // Ctrl+R}, binding F5 to slot 1 clears slot 0, stores F5 in slot 1 and settles to
                // {F5, empty}; the action is not reported as its own loser.
                if (Action(o) == action && s == slot) continue;
                Chord& held = app.bindings[o][usize(s)];
                if (!chord_equal(held, chord)) continue;
                held = Chord{};
                if (Action(o) != action) loser = Action(o);
            }
        }
    } else {
        chord = Chord{};
    }
    app.bindings[usize(action)][usize(slot)] = chord;
    // Settled only after the chord is stored: filling slot 1 while slot 0 is empty moves the chord
    // to the front. Settling earlier would miss that gap.
    _settle(app.bindings[usize(action)]);
    if (loser) _settle(app.bindings[usize(*loser)]);
    return loser;
}

// The text may lie in app.temp, so a caller that needs it after that arena is reset must copy it.
// An unbound action gives an empty text.
std::string_view action_chord_text(App& app, Action action) {
    for (const Chord& c : app.bindings[usize(action)])
        if (!chord_empty(c)) return chord_string(c, app.temp.resource());
    return {};
}

std::string_view with_shortcut(App& app, std::string_view text, Action action) {
    std::string_view chord = action_chord_text(app, action);
    // Copied even though nothing is added, so the result lives in app.temp either way and does not
    // depend on how long the caller's `text` lasts.
    if (chord.empty()) return arena_copy(app.temp.resource(), text);
    std::pmr::string s = format_pmr(app.temp.resource(), "%s (%s)", text, chord);
    // `s` ends with this function, and a short string may keep its characters inside the object
    // itself, so a view of `s` would dangle; the copy stays in the arena.
    return arena_copy(app.temp.resource(), s);
}

}  // namespace brenvik
