// The branch and tag dialogs: create, rename and delete a branch, delete a
// branch on its remote, create a tag. Names are checked as typed, so a name
// git would refuse never reaches it, and the reason is shown in the dialog.
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/dialogs/dialog_parts.h"
#include "app/repo/ops.h"
#include "app/repo/remote.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

// Why a new ref of `kind` may not be called `name`: a ref of that kind with
// the same name, or one that would have to be a folder of it (or it a folder
// of the new one). `except` is the ref being renamed, which goes away.
std::string _ref_problem(const Status_Snapshot* snapshot, Ref_Kind kind, std::string_view name,
                         std::string_view except, std::string_view exists_text, std::string_view conflict_text) {
    if (!snapshot || name.empty()) return {};
    for (const Ref_Entry& r : snapshot->refs) {
        if (r.kind != kind || r.short_name == except) continue;
        std::string_view other = r.short_name;
        if (other == name) return format(exists_text, name);
        bool below = other.size() > name.size() && other.starts_with(name) && other[name.size()] == '/';
        bool above = name.size() > other.size() && name.starts_with(other) && name[other.size()] == '/';
        if (below || above) return format(conflict_text, other);
    }
    return {};
}

// Fills the name check of a branch or tag dialog: the button is enabled only
// for a name git takes, and a typed name it would not take says why.
void _check_name(Simple_Dialog& s, std::string_view name, std::string_view invalid_text, const std::string& problem) {
    bool valid = valid_ref_name(name);
    s.enabled = valid && problem.empty();
    if (!name.empty()) s.problem = !valid ? std::string(invalid_text) : problem;
}

// The branches of `remote` fetched right before and after `branch`, in the
// snapshot's order: the names its question is read against.
std::vector<std::string> _branches_beside(const Status_Snapshot& snap, std::string_view remote, std::string_view branch) {
    std::string_view before, after;
    bool found = false;
    for (const Ref_Entry& r : snap.refs) {
        if (r.kind != Ref_Kind::Remote || !r.symref.empty()) continue;
        std::string_view name = r.short_name;
        if (name.size() <= remote.size() + 1 || !name.starts_with(remote) || name[remote.size()] != '/') continue;
        name.remove_prefix(remote.size() + 1);
        if (name == branch) {
            found = true;
        } else if (!found) {
            before = name;
        } else {
            after = name;
            break;
        }
    }
    std::vector<std::string> out;
    for (std::string_view n : {before, after})
        if (!n.empty()) out.emplace_back(n);
    return out;
}

}  // namespace

std::string _tag_name_problem(const Status_Snapshot* snapshot, std::string_view name) {
    return _ref_problem(snapshot, Ref_Kind::Tag, name, {}, "Tag %s already exists", "Conflicts with tag %s");
}

std::string _branch_name_problem(const Status_Snapshot* snapshot, std::string_view name) {
    return _ref_problem(snapshot, Ref_Kind::Branch, name, {}, "Branch %s already exists",
                        "Conflicts with branch %s");
}

void _describe_ref_dialog(App& app, Simple_Dialog& s) {
    const Dialog_State& d = app.dialog;
    const Status_Snapshot* snap = _dialog_snapshot(app);
    const std::string_view subject = d.subject;
    const std::string_view name = _input_text(d);
    switch (s.kind) {
        case Dialog_Kind::New_Branch:
            s.title = named_text("Create branch");
            s.description = named_text("Starting at %s", {_short_rev(subject)});
            s.placeholder = "branch-name";
            s.check = named_text("Check out after creating");
            s.confirm = "Create";
            s.height = 240;
            _check_name(s, name, "Not a valid branch name", _branch_name_problem(snap, name));
            break;
        case Dialog_Kind::Rename_Branch:
            s.title = named_text("Rename %s", {subject});
            s.placeholder = "branch-name";
            s.confirm = "Rename";
            s.height = 210;
            if (name == subject) {
                s.enabled = false;  // nothing to rename; no reason to show
            } else {
                _check_name(s, name, "Not a valid branch name",
                            _ref_problem(snap, Ref_Kind::Branch, name, subject, "Branch %s already exists",
                                         "Conflicts with branch %s"));
            }
            break;
        case Dialog_Kind::Delete_Branch:
            s.title = named_text("Delete branch");
            s.description = named_text("Delete local branch \"%s\"?", {subject});
            s.check = named_text("Force (branch is not merged)");
            s.confirm = "Delete";
            s.style = Button_Style::Danger;
            s.height = 220;
            // The upstream as it was when the dialog opened: the one it
            // names is the one deleted, at the commit it held then.
            if (!d.upstream_remote.empty()) {
                const Seen_Ref* seen = seen_find(d.seen, format("refs/remotes/%s/%s", d.upstream_remote,
                                                                d.upstream_branch));
                s.remote_branch.found = seen != nullptr;
                s.remote_branch.branch.remote = d.upstream_remote;
                s.remote_branch.branch.branch = d.upstream_branch;
                if (seen) s.remote_branch.branch.id = arena_copy(s.mem, oid_hex(seen->id).text());
            }
            if (s.remote_branch.found) {
                // Named as the remote branch it is, so that it is told from
                // the remote branches beside it.
                s.check2 = named_text("Also delete %s on the remote",
                                      {format("%s/%s", s.remote_branch.branch.remote, s.remote_branch.branch.branch)});
                s.height = 250;
            }
            s.waits_for_remote = d.option2 && s.remote_branch.found;
            break;
        case Dialog_Kind::Delete_Remote_Branch:
            s.title = named_text("Delete remote branch");
            s.confirm = "Delete";
            s.style = Button_Style::Danger;
            s.height = 190;
            if (snap) s.remote_branch = remote_branch_find(*snap, subject, s.mem);
            if (s.remote_branch.found) {
                s.description =
                    named_text("Delete \"%s\" from remote \"%s\"? It is removed from the server for everyone.",
                               {s.remote_branch.branch.branch, s.remote_branch.branch.remote});
                s.description.apart = {_branches_beside(*snap, s.remote_branch.branch.remote, s.remote_branch.branch.branch)};
            }
            else
                s.description = named_text("%s is no longer on the remote.", {subject});
            s.enabled = s.remote_branch.found;
            s.waits_for_remote = true;
            break;
        case Dialog_Kind::New_Tag: {
            s.title = named_text("Create tag");
            s.description = named_text("At %s", {_short_rev(subject)});
            s.placeholder = "v1.0.0";
            s.placeholder2 = "Message (optional)";
            s.confirm = "Create";
            s.height = 270;
            if (snap && !snap->remotes.empty()) {
                s.check2 = named_text("Push to %s", {default_remote(*snap)});
                s.height = 300;
            }
            _check_name(s, name, "Not a valid tag name", _tag_name_problem(snap, name));
            s.waits_for_remote = d.option2;
            break;
        }
        default: break;
    }
}

void _submit_ref_dialog(App& app, const Simple_Dialog& s) {
    const Dialog_State& d = app.dialog;
    const std::string_view subject = d.subject;
    const std::string_view name = _input_text(d);
    // What the dialog named when it opened: HEAD only where it names HEAD
    // (an empty start point), a ref where it names one.
    const Op_Expect named = seen_expect(d.seen, true, s.mem);
    switch (s.kind) {
        case Dialog_Kind::New_Branch: {
            // An empty start point stays empty: the branch then starts at
            // HEAD, also in a repository whose HEAD has no commit yet.
            std::string success = format("Created %s", toast_name(app, name));
            run_op(Op{.expect = named, .kind = Op_Kind::Create_Branch, .target = name, .arg = subject,
                      .flag = d.option, .success = success});
            break;
        }
        case Dialog_Kind::Rename_Branch: {
            std::string success = format("Renamed to %s", toast_name(app, name));
            run_op(Op{.expect = seen_expect(d.seen, false, s.mem),
                      .kind = Op_Kind::Rename_Branch,
                      .target = subject,
                      .arg = name,
                      .success = success});
            break;
        }
        case Dialog_Kind::Delete_Branch: {
            const std::string shown = toast_name(app, subject);
            std::string success = format("Deleted %s", shown);
            // The upstream's id counts only when it goes too.
            Seen check;
            if (const Seen_Ref* local = seen_find(d.seen, format("refs/heads/%s", subject)))
                check.refs.push_back(*local);
            const bool with_upstream = d.option2 && s.remote_branch.found;
            if (with_upstream) seen_take(check, d.seen);
            Op op{.expect = seen_expect(check, false, s.mem),
                  .kind = Op_Kind::Delete_Branch,
                  .target = subject,
                  .flag = d.option,
                  .success = success,
                  .shown_target = shown};
            if (with_upstream) {
                op.remote_branch = s.remote_branch.branch;
                op.then = _after_branch_delete;
            }
            run_op(op);
            break;
        }
        case Dialog_Kind::Delete_Remote_Branch: {
            // The lease names the commit the user chose to delete.
            Remote_Branch target = s.remote_branch.branch;
            const Seen_Ref* chosen = seen_find(d.seen, format("refs/remotes/%s", subject));
            Oid_Hex hex = oid_hex(chosen ? chosen->id : Object_Id{});
            if (chosen) target.id = hex.text();
            remote_branch_delete(target);
            break;
        }
        case Dialog_Kind::New_Tag: {
            std::string success = format("Created tag %s", toast_name(app, name));
            std::string_view message = trim(text_buffer_string(d.input2));
            run_op(Op{.expect = named,
                      .kind = Op_Kind::Create_Tag,
                      .target = name,
                      .arg = subject.empty() ? std::string_view("HEAD") : subject,
                      .message = message,
                      .success = success,
                      .then = d.option2 ? _after_tag_create : nullptr});
            break;
        }
        default: break;
    }
}

}  // namespace brenvik
