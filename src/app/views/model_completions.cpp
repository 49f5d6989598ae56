// The model's reports, answered above it: a new snapshot updates the local
// changes, the conflict progress and the resolver's hold on its conflict
// (and opens the next conflicted file once one was resolved), a selected
// commit shows its details, a remote that is missing opens the dialog that
// adds one, and a repository that went turns its tab into the panel of a
// folder that is not one, until it is back.
#include "app/views/model_completions.h"

#include "app/app.h"
#include "app/dialogs/dialog.h"
#include "app/repo/completions.h"
#include "app/resolve/merge_view.h"
#include "app/resolve/progress.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "app/views/changes.h"
#include "app/views/commit_details.h"

namespace brenvik {
namespace {

void _snapshot_installed(App& app) {
    changes_on_snapshot(app);
    conflict_progress_update(app);
    merge_follow_index(app);
    if (!app.tab->conflicts.after.empty()) merge_advance(app);
}

void _remote_missing(std::string_view subject, bool push, bool tag) {
    dialog_open(Dialog_Kind::Add_Remote, subject, push, tag);
}

}  // namespace

void model_completions_install() {
    Model_Completions c;
    c.snapshot_installed = _snapshot_installed;
    c.commit_selected = show_commit;
    c.remote_missing = _remote_missing;
    c.repo_gone = tab_repo_gone;
    c.repo_back = tab_retry;
    c.refresh_ask = sidebar_refresh_ask;
    c.refresh_lay_out = sidebar_refresh_lay_out;
    model_completions_set(c);
}

}  // namespace brenvik
