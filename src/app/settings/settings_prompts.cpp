// The AI prompts page: the two instruction prompts in multi-line editors over
// rope texts (every edit stored in the workspace, and written, in the frame
// it happens) and the two lists of skill files whose text follows them.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/home/home_screen.h"
#include "app/home/picker.h"
#include "app/settings/settings.h"
#include "app/settings/settings_parts.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/buffer/rope.h"
#include "editor/core/elog/log.h"
#include "ui/editor.h"
#include "ui/overlay.h"
#include "ui/scroll.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

// Indexed by Ai_Kind. Separate ids give each prompt its own editor state, and the reset button
// finds the caret through the same id.
constexpr std::string_view kEditorIds[2] = {"ai-prompt-commit", "ai-prompt-merge"};
constexpr std::string_view kListIds[2] = {"ai-skills-commit", "ai-skills-merge"};

// Returns a reference into the workspace, so assigning to the result replaces the stored list
// itself.
Str_List& _skill_list(Workspace& ws, Ai_Kind kind) {
    return kind == Ai_Kind::Commit ? ws.data.ai_commit_skills : ws.data.ai_merge_skills;
}

std::string_view _stored_prompt(const Workspace& ws, Ai_Kind kind) {
    return kind == Ai_Kind::Commit ? ws.data.ai_commit_prompt : ws.data.ai_merge_prompt;
}

// Needed after every change to either stored list. It replaces both vectors, so references to
// their elements, such as the rows being drawn, are invalid afterwards.
void _skills_reload(App& app) {
    Settings_View& v = app.settings;
    v.skills[0] = ai_skills_load(app.ws.data.ai_commit_skills);
    v.skills[1] = ai_skills_load(app.ws.data.ai_merge_skills);
    // The instructions' length follows the skills.
    for (Settings_View::Prompt_Facts& f : v.prompt_facts) f.version = -1;
}

// Frees the rope's memory; the version stays so that versions only grow.
void _rope_free(Rope_Text& text) {
    text.arena.reset();
    text.pool = nullptr;
    text.root = nullptr;
    text.undo_list.clear();
    text.undo_bytes.clear();
    text.undo_position = 0;
}

void _prompts_load(App& app) {
    Settings_View& v = app.settings;
    v.prompts_ready = true;
    for (usize k = 0; k < 2; ++k) {
        const Ai_Kind kind = Ai_Kind(k);
        // A blank stored prompt stands for the default, so the editor opens with the default's
        // text to read and edit.
        const std::string_view stored = _stored_prompt(app.ws, kind);
        // rope_text_init releases the old text and raises the version.
        rope_text_init(v.prompt_texts[k], trim(stored).empty() ? ai_default_prompt(kind) : stored);
        // Marks the loaded text as already stored. Otherwise _prompt_changed would take the
        // loading for an edit and write the prompt back.
        v.prompt_saved[k] = v.prompt_texts[k].version;
    }
    _skills_reload(app);
}

// stat accepts files and folders alike and follows symbolic links, so a link whose target is gone
// counts as missing.
bool _exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Asked anew whenever the status is drawn. The facts keep only the size, so switching the provider
// changes the verdict without measuring the prompt again.
usize _instructions_limit() {
    return ai_state().provider == Ai_Provider::Device ? kAiInstructionsDeviceMax : kAiInstructionsMax;
}

// Takes the kind's text out of its editor once per change: stores it in the
// workspace, handed to the writer at once when that changed it (so no later
// frame is needed for the save), and notes what the page shows of it.
void _prompt_changed(App& app, Ai_Kind kind) {
    Settings_View& v = app.settings;
    const usize k = usize(kind);
    Rope_Text& rope = v.prompt_texts[k];
    Settings_View::Prompt_Facts& facts = v.prompt_facts[k];
    // Two versions are compared because there are two reasons to go on. After an edit from version
    // 7 to 8 both differ, so the text is stored and measured. After a skill reload only
    // facts.version differs, being -1, so the text is measured again but not stored.
    if (rope.version == v.prompt_saved[k] && rope.version == facts.version) return;
    // Copies the whole rope into one string, which is why unchanged frames must return before
    // this.
    const std::string_view text = rope_text_string(rope, app.temp.resource());
    if (rope.version != v.prompt_saved[k]) {
        v.prompt_saved[k] = rope.version;
        ws_set_ai_prompt(app.ws, kind == Ai_Kind::Merge, text, ai_default_prompt(kind));
        // The flag covers the whole workspace, so a change still pending from elsewhere is written
        // along with the prompt.
        if (app.ws.dirty) ws_commit_async(app.ws);
    }
    facts.version = rope.version;
    // Measured with the loaded skills, so v.skills must be up to date before this runs.
    facts.instructions = ai_instructions(text, v.skills[k], kind).size();
    facts.is_default = trim(text) == trim(ai_default_prompt(kind));
}

// The status left of "Reset to default"; the danger colour when too long.
void _prompt_status(App& app, Rect r, Ai_Kind kind) {
    const Theme& th = app.theme;
    const usize instructions = app.settings.prompt_facts[usize(kind)].instructions;
    const usize limit = _instructions_limit();
    // A size equal to the limit is still accepted: with a limit of 1000, 1000 bytes pass and 1001
    // show the warning.
    if (instructions > limit) {
        text_fit(app.ui, r,
                 format("Too long for %s (%d of %d bytes, skills included)", ai_provider_title(ai_state().provider),
                        instructions, limit),
                 settings_danger(app), th.font_small, Align::Left);
        return;
    }
    // Judged by what the workspace holds, not by the editor's text; a blank stored prompt counts
    // as the default.
    std::string_view stored = trim(_stored_prompt(app.ws, kind));
    if (stored.empty()) stored = trim(ai_default_prompt(kind));
    text_fit(app.ui, r,
             stored != trim(ai_default_prompt(kind)) ? "Customized. Reset to default brings back the original."
                                                     : "Using the default prompt.",
             th.text_secondary, th.font_small, Align::Left);
}

// Draws the kind's skill list; true when a row was removed (lists reloaded).
bool _skill_rows(App& app, Settings_Page& page, Ai_Kind kind) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_View& v = app.settings;
    const std::vector<Ai_Skill>& skills = v.skills[usize(kind)];
    page.gap(8);
    // Asks for 30 per skill, but take cuts that to what is left. Three skills with 60 remaining
    // get a view of 60, and the list has to scroll.
    Rect view = page.take(30 * f32(skills.size()));
    List list = begin_list(ui, kListIds[usize(kind)], view, i64(skills.size()), 30);
    std::string removed;
    bool remove = false;
    for (i64 i = list.first; i < list.end; ++i) {
        const Ai_Skill& s = skills[usize(i)];
        const Rect row = list_row_rect(list, i);
        const f32 text_w = std::max(0.0f, row.w - 34);
        const std::string_view name = utf8_shown_line(s.name, app.temp.resource());
        // The name may use at most 40 percent of the text width. In a row of 634, text_w is 600
        // and the name gets up to 240; with "Not found" taking 80, the path keeps 520 - 240 - 6 =
        // 274.
        const f32 name_w = std::min(ui_text_width(ui, th.font_ui_semibold, name) + 12, 0.4f * text_w);
        text_fit(ui, Rect{row.x, row.y, name_w, row.h}, name, th.text, th.font_ui_semibold, Align::Left);
        f32 path_end = row.x + text_w;
        if (!s.found) {
            const f32 w = std::min(80.0f, text_w - name_w);
            path_end -= w;
            text_fit(ui, Rect{path_end, row.y, w, row.h}, "Not found", settings_danger(app), th.font_small,
                     Align::Right);
        }
        text_fit(ui, Rect{row.x + name_w, row.y, std::max(0.0f, path_end - row.x - name_w - 6), row.h},
                 utf8_shown_line(s.path, app.temp.resource()), th.text_secondary, th.font_small, Align::Left);
        if (icon_button(ui, Icon::Close, Rect{row.x + row.w - 28, row.y + 4, 24, 22}, "Remove this skill", Color{},
                        true, u64(i))) {
            // Only noted here and carried out after end_list. The path is copied because the
            // reload destroys the skill that `s` refers to.
            removed = s.path;
            remove = true;
        }
    }
    end_list(ui, list);
    if (!remove) return false;
    Str_List& l = _skill_list(app.ws, kind);
    // Removal goes by the stored path, and the workspace is marked dirty only when the list really
    // became shorter.
    const Str_List kept = _strs_remove(app.ws, l, removed);
    if (kept.size() != l.size()) app.ws.dirty = true;
    l = kept;
    _skills_reload(app);
    return true;
}

}  // namespace

void _settings_prompts_unload(App& app) {
    Settings_View& v = app.settings;
    // Nothing has to be saved here, since _prompt_changed stored each edit in its own frame.
    // Clearing the flag makes the next showing load everything from the workspace again.
    v.prompts_ready = false;
    // A picker aimed at the skill path now fills nothing.
    picker_forget_field(&v.skill_path);
    for (Rope_Text& t : v.prompt_texts) _rope_free(t);
    for (std::vector<Ai_Skill>& list : v.skills) {
        // clear alone keeps the vector's capacity; shrink_to_fit asks for that memory to be
        // released as well.
        list.clear();
        list.shrink_to_fit();
    }
}

// Each check that fails leaves the stored list and the typed path as they are, so the user can
// correct the entry; all but the blank one explain themselves in a toast. Only a successful
// addition empties the field.
bool _settings_skill_add(App& app, Ai_Kind kind) {
    Ui_Context& ui = app.ui;
    Settings_View& v = app.settings;
    std::string p(trim(text_buffer_string(v.skill_path)));
    if (p.empty()) return false;
    // Only a leading "~/" is expanded. Trailing separators are then dropped, but one character is
    // kept so that the root stays valid: "/a/b//" becomes "/a/b" and "/" remains "/".
    if (p.starts_with("~/")) p = _expand_home(p);
    while (p.size() >= 2 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    if (!_exists(p)) {
        push_toast(ui, Toast_Kind::Info, "Enter the full path of a skill file or folder", 4);
        return false;
    }
    Str_List& list = _skill_list(app.ws, kind);
    // Duplicates are judged by what the paths resolve to, so two spellings of the same skill count
    // as one. The toast shows the entry already in the list.
    const std::string resolved = ai_skill_resolve(p);
    for (std::string_view e : list) {
        if (ai_skill_resolve(e) == resolved) {
            push_toast(ui, Toast_Kind::Info, format("%s is already added", e), 4);
            return false;
        }
    }
    const std::string_view one[1] = {p};
    // A trial load of this one path before anything is stored, so a skill that is unreadable or
    // has no text never enters the list. `one` only views p, which must stay unchanged until the
    // load is done.
    const std::vector<Ai_Skill> loaded = ai_skills_load(one);
    if (loaded.empty() || !loaded[0].found) {
        std::string text = format("Could not read %s", resolved);
        logf(Log_Level::Warn, "toast", "%s", text);
        push_toast(ui, Toast_Kind::Error, text, 4);
        return false;
    }
    if (loaded[0].text.empty()) {
        push_toast(ui, Toast_Kind::Info, format("%s has no text to add", loaded[0].name), 4);
        return false;
    }
    if (std::find(list.begin(), list.end(), std::string_view(p)) == list.end()) {
        list = _strs_append(app.ws.arena.get(), list, p);
        app.ws.dirty = true;
    }
    // Replaces v.skills, which is why the page stops drawing for this frame when the function
    // returns true.
    _skills_reload(app);
    text_buffer_set(v.skill_path, "");
    return true;
}

void _settings_prompts(App& app, Rect column) {
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    Settings_View& v = app.settings;
    // Loads on the first frame the page is shown, and again after each unload.
    if (!v.prompts_ready) _prompts_load(app);

    Settings_Page page =
        settings_begin(app, column, "AI prompts", "What the AI is told when it drafts. Every provider uses these.");
    page.gap(16);
    Rect seg = page.take(34);
    seg.w = std::min(column.w, 420.0f);
    static constexpr std::string_view kKinds[] = {"Commit messages", "Conflict resolution"};
    const i64 chosen = segmented(ui, "prompt-kind", seg, kKinds, i64(v.prompt_kind));
    if (chosen != i64(v.prompt_kind)) {
        v.prompt_kind = Ai_Kind(chosen);
        // The focus may be in the editor of the other kind, which is no longer drawn.
        ui.focus = 0;
    }
    const Ai_Kind kind = v.prompt_kind;
    const usize k = usize(kind);
    settings_caption(app, page, "PROMPT", 14);

    // The editor leaves room for up to four skill rows and the controls below.
    const f32 n = f32(std::min<usize>(v.skills[k].size(), 4));
    // The 98 and 34 are held back for the controls below. With 600 left and three skills the
    // editor gets 600 - 188 - 34 = 378. With 200 left and no skills the sum gives 68, so the
    // minimum of 120 applies; with only 80 left it takes those 80.
    const f32 editor_h = std::min(page.remaining, std::max(120.0f, page.remaining - (n * 30 + 98) - 34));
    Rope_Text& rope = v.prompt_texts[k];
    editor(ui, kEditorIds[k], page.take(editor_h), rope_text_source(&rope), "Blank uses the default prompt");
    // Directly after the editor, so an edit is stored in its own frame and the status and reset
    // button below work with fresh facts.
    _prompt_changed(app, kind);

    page.gap(6);
    Rect line = page.take(28);
    const f32 reset_w =
        std::min(column.w, std::max(160.0f, button_width(ui, "Reset to default", Icon::Undo, Button_Style::Normal)));
    _prompt_status(app, Rect{line.x, line.y, std::max(0.0f, line.w - reset_w - 8), line.h}, kind);
    if (button(ui, "Reset to default", Rect{line.x + line.w - reset_w, line.y, reset_w, line.h}, Button_Style::Normal,
               Icon::Undo, !v.prompt_facts[k].is_default, "ai-prompt-reset", "", 0)) {
        // rope_text_init raises the version, so the _prompt_changed call below sees the reset as
        // an edit and stores it.
        rope_text_init(rope, ai_default_prompt(kind));
        Widget_State* st = state(ui, widget_id(ui, kEditorIds[k]));
        // The old caret and selection may lie beyond the end of the default text, so both return
        // to the start.
        st->caret() = st->anchor() = 0;
        _prompt_changed(app, kind);
    }

    settings_caption(app, page, "SKILLS");
    page.gap(8);
    settings_line(app, page, 20,
                  "Files of guidance added after the prompt: a SKILL.md, a skill folder or any text file.",
                  th.text_secondary, th.font_small);
    Rect row = page.take(32);
    const f32 browse_w = std::max(100.0f, button_width(ui, "Browse…", Icon::None, Button_Style::Normal));
    const f32 add_w = std::max(80.0f, button_width(ui, "Add", Icon::Plus, Button_Style::Normal));
    // The field takes what the buttons and two gaps of 8 leave: 640 - 100 - 80 - 16 = 444.
    const f32 input_w = std::max(0.0f, row.w - browse_w - add_w - 16);
    Text_Input_Result in = text_input(ui, "ai-skill-path", Rect{row.x, row.y, input_w, row.h}, v.skill_path,
                                      "Path to a skill file or folder", false, Icon::None);
    if (in.cancelled) ui.focus = 0;
    if (button(ui, "Browse…", Rect{row.x + input_w + 8, row.y, browse_w, row.h}, Button_Style::Normal, Icon::None,
               !picker_state().running, "ai-skill-browse", "", 0)) {
        // The picker's answer comes later, when the other prompt may be showing, so the list it
        // was opened for is remembered here.
        v.browse_kind = v.prompt_kind;
        picker_start(v.skill_path, true);
    }
    const bool add = button(ui, "Add", Rect{row.x + input_w + 16 + browse_w, row.y, add_w, row.h}, Button_Style::Normal, Icon::Plus,
                            !trim(text_buffer_string(v.skill_path)).empty(), "ai-skill-add", "", 0);
    // A successful addition ends the page's work for this frame.
    if ((add || in.submitted) && _settings_skill_add(app, kind)) return;
    // A picked path is added without a further click, to the list remembered in browse_kind and
    // not necessarily the one on screen. If that fails, the page is drawn on as usual.
    if (picker_take_filled(&v.skill_path) && _settings_skill_add(app, v.browse_kind)) return;

    // Comes last because a removal reloads the skills; nothing after it reads them in this frame,
    // so the result can be ignored.
    if (!v.skills[k].empty()) (void)_skill_rows(app, page, kind);
}

}  // namespace brenvik
