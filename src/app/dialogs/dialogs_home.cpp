// The project, repository and remote dialogs (New_Project to Remove_Remote):
// projects of the home screen, opening, cloning and creating repositories
// (with path fields that can start the folder picker), and adding, editing,
// renaming and removing the current repository's remotes. Addresses are
// shown with their passwords masked; an edited address keeps its password.
#include "app/dialogs/dialogs_home.h"

#include <algorithm>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialog_parts.h"
#include "app/home/clone.h"
#include "app/home/home_screen.h"
#include "app/home/picker.h"
#include "app/repo/ops.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {

constexpr f32 kRepoWidth = 560;
constexpr f32 kRemoteWidth = 520;
// Vertical grid of the captioned inputs: a 4 pixel gap separates caption and input (22 - 18), and
// 12 pixels separate an input's bottom from the next caption (46 - 34). A second caption therefore
// starts 22 + 46 = 68 below the first. Changing one of these values shifts the others' gaps.
constexpr f32 kLabel = 18;       // caption height
constexpr f32 kInputGap = 22;    // caption top to its input
constexpr f32 kInput = 34;       // input height
constexpr f32 kNextLabel = 46;   // an input's top to the next caption

// A panel squeezed below its margins can yield a negative width, so the width is clamped to zero
// before the text is fitted.
void _dialog_label(App& app, f32 x, f32 y, f32 width, std::string_view text) {
    text_fit(app.ui, Rect{x, y, std::max(width, 0.0f), kLabel}, text, app.theme.text_secondary,
             app.theme.font_caption, Align::Left);
}

// The trimmed second input. Like _input_text it returns a view, so a caller that needs the text
// after the buffer changes has to copy it.
std::string_view _input2_text(const Dialog_State& d) { return trim(text_buffer_string(d.input2)); }

// Empty when app.project is out of range, which includes the -1 that stands for no selected
// project. Callers take the empty result as "no project" and choose their wording by it.
std::string_view _selected_project_name(const App& app) {
    const auto& p = app.ws.data.projects;
    return app.project >= 0 && app.project < i64(p.size()) ? p[usize(app.project)].name : std::string_view();
}

// Finds a remote by its exact name. The pointer leads into the snapshot's own list, and it is null
// when the remote has gone since the dialog opened, so callers must check it.
const Remote_Entry* _remote_entry(const Status_Snapshot& s, std::string_view name) {
    for (const Remote_Entry& r : s.remotes)
        if (r.name == name) return &r;
    return nullptr;
}

// ---- projects and repositories -------------------------------------------------------

void _draw_repo_dialog(App& app) {
    // Runs in full on each frame: the switch only picks texts and sizes, the widgets are drawn
    // from them, and the action at the end is reached only in the frame where dialog_footer
    // returns true.
    Dialog_State& d = app.dialog;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const std::string_view p = _selected_project_name(app);
    std::string title, description;
    // These double as layout switches: an empty placeholder means the dialog has no input
    // (Delete_Project), and an empty caption means no label above the input.
    std::string_view confirm, placeholder, caption;
    Button_Style style = Button_Style::Primary;
    f32 height = 230;
    bool path = false;
    switch (d.kind) {
        case Dialog_Kind::New_Project:
        case Dialog_Kind::Rename_Project:
            title = d.kind == Dialog_Kind::New_Project ? "New project" : "Rename project";
            confirm = d.kind == Dialog_Kind::New_Project ? "Create" : "Rename";
            placeholder = "Project name";
            height = 200;
            break;
        case Dialog_Kind::Delete_Project:
            title = "Delete project";
            confirm = "Delete";
            style = Button_Style::Danger;
            height = 190;
            description = format("Delete \"%s\"? The repositories stay on disk.", d.subject);
            break;
        case Dialog_Kind::Open_Repo:
        case Dialog_Kind::New_Repo: {
            const bool create = d.kind == Dialog_Kind::New_Repo;
            title = create ? "New repository" : "Open repository";
            confirm = create ? "Create" : "Open";
            placeholder = "/path/to/repository";
            caption = "FOLDER";
            path = true;
            if (create)
                description = p.empty() ? std::string("Runs git init in this folder (created if needed).")
                                        : format("Runs git init and adds it to %s.", p);
            else
                description =
                    p.empty() ? std::string("A folder containing a git repository.") : format("Adds it to %s.", p);
            break;
        }
        default: return;
    }
    Rect c = dialog_panel(app, title, kRepoWidth, height);
    f32 y = c.y;
    Text_Input_Result typed;
    if (!caption.empty()) {
        _dialog_label(app, c.x, y, c.w, caption);
        y += kInputGap;
    }
    if (path) typed = path_field(ui, kDialogInput, Rect{c.x, y, c.w, kInput}, d.input, placeholder, true);
    else if (!placeholder.empty()) typed = dialog_input(app, Rect{c.x, y, c.w, kInput}, false, placeholder, true);
    // The description goes 8 pixels under the input, or takes its place when there is none. For
    // Open_Repo the input starts at c.y + 22 and ends at c.y + 56, so the text starts at c.y + 64.
    f32 desc_y = placeholder.empty() ? c.y : y + 42;
    dialog_text(app, Rect{c.x, desc_y, c.w, 40}, description, th.text_muted, th.font_small);

    const std::string_view text = _input_text(d);
    // A dialog with an input needs text that is not blank, since `text` is already trimmed, and is
    // submitted through that input. Without an input nothing could report a submit, so the footer
    // itself is told to accept Enter.
    Dialog_Footer footer{.confirm = confirm,
                         .style = style,
                         .enabled = placeholder.empty() || !text.empty(),
                         .submitted = typed.submitted,
                         .cancelled = typed.cancelled,
                         .enter_confirms = placeholder.empty()};
    if (!dialog_footer(app, c, footer)) return;
    // Both are copied before closing: `text` is a view of the dialog's input, and _dialog_close
    // sets the kind to None, which would send the switch below to its default.
    const std::string value(text);
    const Dialog_Kind kind = d.kind;
    _dialog_close(app);
    logf(Log_Level::Debug, "dialog", "confirm %v %q", kind, value);
    switch (kind) {
        case Dialog_Kind::New_Project:
            app.project = ws_add_project(app.ws, value);
            home_clamp_project(app);
            break;
        case Dialog_Kind::Rename_Project: ws_rename_project(app.ws, app.project, value); break;
        case Dialog_Kind::Delete_Project: {
            // The project before the deleted one becomes selected, and the size is read after the
            // deletion. Deleting index 2 of 3 gives min(1, 2 - 1) = 1; deleting index 0 gives -1,
            // no project, which home_clamp_project then gets to see.
            const i64 index = app.project;
            ws_delete_project(app.ws, index);
            app.project = std::min(std::max(index - 1, i64{-1}), i64(app.ws.data.projects.size()) - 1);
            home_clamp_project(app);
            break;
        }
        case Dialog_Kind::Open_Repo: add_repository(value, app.project, false); break;
        case Dialog_Kind::New_Repo: add_repository(value, app.project, true); break;
        default: break;
    }
}

// The destination follows the address until the user chooses a folder. Both fields are drawn
// before either text is read for the footer, so a suggestion filled in this frame already counts
// for the Clone button.
void _draw_clone_dialog(App& app) {
    Dialog_State& d = app.dialog;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    const std::string_view p = _selected_project_name(app);
    Rect c = dialog_panel(app, "Clone repository", kRepoWidth, 300);
    f32 y = c.y;
    _dialog_label(app, c.x, y, c.w, "REPOSITORY URL");
    Text_Input_Result url =
        dialog_input(app, Rect{c.x, y + kInputGap, c.w, kInput}, false, "https://example.com/team/project.git", true);
    // The second caption starts at c.y + 68, its input at c.y + 90 and the note about the project
    // at c.y + 132, 8 pixels under that input.
    y += kInputGap + kNextLabel;
    _dialog_label(app, c.x, y, c.w, "CLONE INTO");
    Text_Input_Result dest =
        path_field(ui, kDialogInput2, Rect{c.x, y + kInputGap, c.w, kInput}, d.input2, "/path/to/folder", false);
    // Typing a folder or taking one from the picker sets the flag, and nothing here clears it
    // again. It has to be updated before the test below, or an address changed in the same frame
    // would overwrite the folder just chosen.
    if (dest.changed || picker_take_filled(&d.input2)) d.dest_edited = true;
    // The two parts are joined without a separator, so the parent has to bring its own trailing
    // slash: "/src/" and "project" give "/src/project".
    if (url.changed && !d.dest_edited)
        text_buffer_fill(d.input2, _default_clone_parent(app) + std::string(clone_dest_name(_input_text(d))));
    if (!p.empty())
        dialog_text(app, Rect{c.x, y + kInputGap + 42, c.w, 40}, format("The clone is added to %s.", p), th.text_muted,
                    th.font_small);

    const std::string_view u = _input_text(d), to = _input2_text(d);
    // Enter in either field submits and Escape-like cancelling works from either too. The button
    // stays disabled while another clone is running; the code after the footer does not test this
    // again.
    Dialog_Footer footer{.confirm = "Clone",
                         .enabled = !u.empty() && !to.empty() && !app.home.clone.running,
                         .submitted = url.submitted || dest.submitted,
                         .cancelled = url.cancelled || dest.cancelled};
    if (!dialog_footer(app, c, footer)) return;
    // Owned copies, because `u` and `to` are views of the dialog's inputs and are still needed
    // after it is closed.
    const std::string address(u), folder(to);
    _dialog_close(app);
    // Remembers the folder that contains the clone, not the clone itself: "/src/project" stores
    // "/src".
    ws_set_clone_parent(app.ws, clone_parent_of(folder));
    clone_start(app, address, folder, app.project);
}

// ---- remotes -------------------------------------------------------------------------

void _draw_remote_dialog(App& app) {
    Dialog_State& d = app.dialog;
    const Theme& th = app.theme;
    const Status_Snapshot* s = _dialog_snapshot(app);
    // Remotes belong to the current repository, so the dialog closes itself when its tab or loaded
    // snapshot is gone. The code below relies on `s` not being null.
    if (!s || !app.tab || !app.tab->opened) {
        _dialog_close(app);
        return;
    }
    // The first input, whose meaning depends on the kind: the address in Add_Remote and
    // Edit_Remote, the new name in Rename_Remote.
    std::string_view name1 = _input_text(d);
    std::string title, description, error;
    std::string_view confirm;
    Button_Style style = Button_Style::Primary;
    f32 height = 220;
    bool enabled = true, enter = false;
    // A remote is named by what the user types; git refuses one that is
    // gone or already there, and nothing else of the repository is named.
    Op op{.expect = expect_nothing()};
    Text_Input_Result typed;
    Rect c;
    f32 last_input = 0;  // top of the last input
    // Each case draws its own panel and inputs and prepares `op` on every frame; description,
    // error, footer and submit are shared below. Until the footer confirms, `op` is simply dropped
    // at the end of the frame.
    switch (d.kind) {
        case Dialog_Kind::Add_Remote: {
            const std::string_view remote = _input2_text(d);
            // An empty name fails this check as well and shows the same message. A missing address
            // only disables the button, without a message.
            if (!_branch_name_ok(remote)) error = "Enter a name without spaces";
            else if (has_remote(remote)) error = format("A remote named %s already exists", remote);
            enabled = !name1.empty() && error.empty();
            // flag2 is tested first, so with both flags set the text speaks of the tag in
            // d.subject, while the button label below depends on flag alone.
            description = d.flag2  ? format("Publishes tag %s to it.", d.subject)
                          : d.flag ? std::string("Publishes the current branch to it.")
                                   : std::string("Its branches are fetched right after.");
            c = dialog_panel(app, "Add remote", kRemoteWidth, 290);
            _dialog_label(app, c.x, c.y, c.w, "URL");
            typed = dialog_input(app, Rect{c.x, c.y + kInputGap, c.w, kInput}, false,
                                 "git@example.com:team/project.git or https://…", true);
            _dialog_label(app, c.x, c.y + kInputGap + kNextLabel, c.w, "NAME");
            last_input = c.y + 2 * kInputGap + kNextLabel;
            Text_Input_Result second = dialog_input(app, Rect{c.x, last_input, c.w, kInput}, true, "origin", false);
            // Merged into the first input's result, so that the footer hears a submit or cancel
            // from either field.
            typed.submitted |= second.submitted;
            typed.cancelled |= second.cancelled;
            confirm = d.flag ? "Add & Push" : "Add";
            op.kind = Op_Kind::Remote_Add;
            op.target = remote;
            op.arg = name1;
            op.message = d.subject;
            op.flag = d.flag;
            op.flag2 = d.flag2;
            op.then = _after_remote_add;
            break;
        }
        case Dialog_Kind::Edit_Remote: {
            const Remote_Entry* r = _remote_entry(*s, d.subject);
            const std::string current = r ? std::string(r->fetch_url) : std::string();
            const std::string shown = mask_url_secrets(current);
            // The field shows the masked address; the real one never appears
            // (the dialog opens with it, and typing it means no change).
            if (shown != current && text_buffer_string(d.input) == current) {
                text_buffer_set(d.input, shown);
                // Read again because name1 was a view of the text that text_buffer_set has just
                // replaced.
                name1 = _input_text(d);
            }
            // Git pushes to every push URL (else to every URL); the ones
            // other than the URL edited here are named.
            if (r && r->push_urls.size() == 1 && r->push_url != r->fetch_url) {
                description = format("Pushes still go to its separate push URL, %s.", mask_url_secrets(r->push_url));
                height = 260;
            } else if (r && r->push_urls.size() > 1) {
                std::string all;
                for (std::string_view u : r->push_urls) all.append(all.empty() ? "" : ", ").append(mask_url_secrets(u));
                description = format("Pushes go to each of its %d push URLs: %s.", i64(r->push_urls.size()), all);
                height = 260;
            }
            // Nothing is saved for an unchanged address, whether the field holds its masked or its
            // real form.
            enabled = !name1.empty() && name1 != shown && name1 != current;
            c = dialog_panel(app, format("Edit URL of %s", d.subject), kRemoteWidth, height);
            last_input = c.y;
            typed = dialog_input(app, Rect{c.x, c.y, c.w, kInput}, false, "URL", true);
            confirm = "Save";
            op.kind = Op_Kind::Remote_Set_Url;
            op.target = d.subject;
            break;
        }
        case Dialog_Kind::Rename_Remote:
            // The remote's own name is sorted out before has_remote is asked, which would
            // otherwise find the remote itself and report its name as taken.
            if (!_branch_name_ok(name1) || name1 == d.subject) {
                enabled = false;
            } else if (has_remote(name1)) {
                error = "That name is taken";
                enabled = false;
            }
            c = dialog_panel(app, format("Rename %s", d.subject), kRemoteWidth, 220);
            last_input = c.y;
            typed = dialog_input(app, Rect{c.x, c.y, c.w, kInput}, false, "name", true);
            confirm = "Rename";
            op.kind = Op_Kind::Remote_Rename;
            op.target = d.subject;
            op.arg = name1;
            op.then = _after_remote_rename;
            break;
        case Dialog_Kind::Remove_Remote:
            description =
                format("Remove \"%s\" and its remote-tracking branches? Nothing on the server changes.", d.subject);
            c = dialog_panel(app, "Remove remote", kRemoteWidth, 190);
            confirm = "Remove";
            style = Button_Style::Danger;
            // There is no input here to report Enter, so the footer accepts it directly.
            enter = true;
            op.kind = Op_Kind::Remote_Remove;
            op.target = d.subject;
            op.then = _after_remote_remove;
            break;
        default: return;
    }
    // Remove_Remote leaves last_input at 0, so its description has to start at the panel's top.
    // The others place it 44 below the last input's top, 10 pixels under its bottom edge.
    const bool has_input = d.kind != Dialog_Kind::Remove_Remote;
    dialog_text(app, Rect{c.x, has_input ? last_input + 44 : c.y, c.w, 40}, description, th.text_muted, th.font_small);
    // The message can quote the name being typed, so it is made displayable first. Its 20 pixel
    // line ends 6 pixels above the buttons.
    if (!error.empty())
        text_fit(app.ui, Rect{c.x, c.y + c.h - kDialogButtonHeight - 26, c.w, 20},
                 utf8_shown_line(error, app.temp.resource()), th.danger, th.font_small, Align::Left);
    Dialog_Footer footer{.confirm = confirm,
                         .style = style,
                         .enabled = enabled,
                         .width = 120,
                         .submitted = typed.submitted,
                         .cancelled = typed.cancelled,
                         .enter_confirms = enter};
    if (!dialog_footer(app, c, footer)) return;

    // The Op's texts point into the dialog state, which stays until the
    // next opening; run_op copies them.
    std::string url, success;
    // The strings filled here are declared outside the switch because `op` only points to them;
    // they have to live until run_op has copied them.
    switch (d.kind) {
        case Dialog_Kind::Add_Remote:
            url = std::string(name1);
            success = format("Added remote %s", op.target);
            break;
        case Dialog_Kind::Edit_Remote: {
            const Remote_Entry* r = _remote_entry(*s, d.subject);
            // The field holds the masked text, so the stored address is passed along to put the
            // password back. Assigning name1 to op.arg directly would save the mask as part of the
            // URL.
            url = url_restore_secret(name1, r ? r->fetch_url : std::string_view());
            op.arg = url;
            success = "Remote URL updated";
            break;
        }
        case Dialog_Kind::Rename_Remote: success = format("Renamed to %s", op.arg); break;
        case Dialog_Kind::Remove_Remote: success = format("Removed %s", op.target); break;
        default: break;
    }
    op.success = success;
    // Logged before closing, since _dialog_close resets d.kind to None.
    logf(Log_Level::Debug, "dialog", "confirm %v %q", d.kind, d.subject);
    _dialog_close(app);
    run_op(op);
}

}  // namespace

// ---- texts and checks ----------------------------------------------------------------

std::string_view clone_dest_name(std::string_view url) { return url_folder_name(trim(url)); }

// The folder containing `dest`, as a view of it. "/home/src/project/" loses its trailing slash,
// the last slash is then at index 9, and the result is "/home/src". The caller must keep the text
// behind `dest` alive.
std::string_view clone_parent_of(std::string_view dest) {
    std::string_view t = dest;
    while (t.size() > 1 && t.ends_with('/')) t.remove_suffix(1);
    usize at = t.rfind('/');
    // With no slash, or only the one at index 0, there is no parent to cut out and `dest` is
    // returned as it came: "project" and "/project" stay unchanged.
    return at != std::string_view::npos && at >= 1 ? t.substr(0, at) : dest;
}

// A quick check for remote names as well, meant to catch common mistakes before git runs. It is
// not git's full rule set: "x.lock" passes here but git refuses it as a ref name.
bool _branch_name_ok(std::string_view name) {
    // Git could read a name with a leading dash as an option.
    if (name.empty() || name.starts_with('-') || name.starts_with('.')) return false;
    // Besides blanks, these characters have a meaning in git's revisions, refspecs or patterns, as
    // ".." has for ranges. A slash is allowed, so "team/origin" passes.
    if (name.find_first_of(" \t~^:?*[\\") != std::string_view::npos) return false;
    return name.find("..") == std::string_view::npos;
}

// Set as op.then by the rename dialog: target holds the old name and arg the new one. The tab is
// tested because app->tab may be null when this is called.
void _after_remote_rename(App* app, Op* op) {
    if (app->tab) _rekey_collapsed(*app->tab, op->target, op->arg);
}

// Works like the rename, with an empty new name because no remote takes the old one's place.
void _after_remote_remove(App* app, Op* op) {
    if (app->tab) _rekey_collapsed(*app->tab, op->target, {});
}

// ---- the entry point of draw_dialog -----------------------------------------------------

void _draw_home_dialog(App& app) {
    switch (app.dialog.kind) {
        case Dialog_Kind::New_Project:
        case Dialog_Kind::Rename_Project:
        case Dialog_Kind::Delete_Project:
        case Dialog_Kind::Open_Repo:
        case Dialog_Kind::New_Repo: _draw_repo_dialog(app); break;
        case Dialog_Kind::Clone: _draw_clone_dialog(app); break;
        case Dialog_Kind::Add_Remote:
        case Dialog_Kind::Edit_Remote:
        case Dialog_Kind::Rename_Remote:
        case Dialog_Kind::Remove_Remote: _draw_remote_dialog(app); break;
        // A kind that no dialog here draws is closed, so that it does not stay open with nothing
        // on the screen to dismiss it.
        default: _dialog_close(app); break;
    }
}

}  // namespace brenvik
