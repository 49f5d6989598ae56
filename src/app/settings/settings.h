// The settings view: a full-window page with six sections on the left and one
// page of controls on the right. Every control reads the workspace or the key
// bindings each frame and changes them at once; there is no apply step. The
// record lives in `App::settings`; `App::settings_open` says whether it shows.
#pragma once

#include <string_view>
#include <vector>

#include "app/ai/instructions.h"
#include "app/ai/types.h"
#include "core/types.h"
#include "editor/core/buffer/rope_text.h"
#include "editor/core/paint/paint.h"
#include "ui/text_input.h"

namespace brenvik {

struct App;
// The keymap's actions (app/keys/keymap.h); only stored here.
enum class Action : u8;

enum class Settings_Section : u8 { Appearance, Keyboard, Conflicts, AI, Prompts, Updates };
inline constexpr usize kSettingsSections = 6;

// The view's state; all zero at start-up, `section` kept while closed so the
// view reopens on the last page. Page-ready flags and the loaded prompt texts
// and skills exist only while their page is shown.
struct Settings_View {
    Settings_Section section = Settings_Section::Appearance;
    Text_Buffer keys_filter;
    // A chord is being recorded for `recording_action`/`recording_slot`.
    // While set, the frame runs no keyboard actions and Esc does not close
    // the view: the keymap's dispatcher must read this flag.
    bool recording = false;
    Action recording_action{};
    i64 recording_slot = 0;  // 0 or 1
    bool ai_ready = false;
    Text_Buffer model_inputs[kAiProviders];  // by Ai_Provider; Device never shown
    bool conflicts_ready = false;
    Text_Buffer tool_cmd_input;
    bool prompts_ready = false;
    Ai_Kind prompt_kind = Ai_Kind::Commit;
    Rope_Text prompt_texts[2];  // by Ai_Kind
    i64 prompt_saved[2] = {};   // editor versions last stored in the workspace
    // What the page shows of each prompt (by Ai_Kind), taken when its text
    // or the skills changed rather than every frame: the length of the
    // instructions it makes (skills included) and whether it is the default.
    struct Prompt_Facts {
        i64 version = -1;  // the editor version they were taken at; -1: take again
        usize instructions = 0;
        bool is_default = false;
    } prompt_facts[2];
    // The loaded skill files of both lists (by Ai_Kind); each skill owns its
    // texts, so the lists need no arena of their own.
    std::vector<Ai_Skill> skills[2];
    Text_Buffer skill_path;
    Ai_Kind browse_kind = Ai_Kind::Commit;  // the list a "Browse…" result joins
};

// Draws the whole view into `r` (below the tab bar), handles its input for
// this frame and applies every change. Called every frame while
// `settings_open` is set.
void draw_settings(App& app, Rect r);
// The closing reset, every frame in which `settings_open` is clear: stops a
// recording, clears the pages' ready flags and unloads the prompts page.
void settings_closed_reset(App& app);
// A click on another section: per-page state starts anew.
void settings_section_change(App& app, Settings_Section section);

// ---- inside the view (one file per page) -------------------------------------------

// The recording step, first in every frame while a chord is being recorded.
void _settings_record(App& app);
void _settings_keyboard(App& app, Rect column);
void _settings_conflicts(App& app, Rect column);
void _settings_ai(App& app, Rect column);
void _settings_prompts(App& app, Rect column);
// Adds the path in `skill_path` to the skill list of `kind`; true when added.
bool _settings_skill_add(App& app, Ai_Kind kind);
// Unloads the prompts page (editors, skills, the picker aimed at skill_path).
void _settings_prompts_unload(App& app);

// Stores the typed model of each AI tool whose whole text is valid and not
// stored yet; while the AI page shows, when typing ends and when it is left.
void _settings_models_store(App& app);

// The model input's rule: blank-trimmed, at most 128 bytes, not beginning
// with "-", only ASCII letters, digits and - . / : @ [ ] _; empty is valid.
bool settings_model_ok(std::string_view text);
// A merge tool that needs a terminal (vimdiff*, nvimdiff*, emerge).
bool settings_terminal_tool(std::string_view name);

}  // namespace brenvik
