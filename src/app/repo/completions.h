// How the repository model tells the layers above it what happened: a record
// of procedures that the views, dialogs and resolver install once at start.
// The model calls them and names nothing above itself; a procedure left null
// means nobody listens (a model used on its own, as some tests do).
#pragma once

#include <memory>
#include <string_view>

#include "core/types.h"
#include "git/types.h"

namespace brenvik {

struct App;
struct Status_Snapshot;

struct Model_Completions {
    // The current tab has a new snapshot that is ok: the local changes, the
    // conflict progress and the next conflicted file follow it. Runs before
    // the refresh decides whether to switch to the local changes, which reads
    // the conflict progress this brings up to date.
    void (*snapshot_installed)(App& app) = nullptr;
    // The current tab's history selected the commit `id` (or is waiting for
    // its row): its details are wanted.
    void (*commit_selected)(App& app, const Object_Id& id) = nullptr;
    // A remote operation needs a remote that the repository lacks; `subject`
    // is the branch or tag it was for, `push` and `tag` what it was.
    void (*remote_missing)(std::string_view subject, bool push, bool tag) = nullptr;
    // The current tab's repository went while it was open (its work tree or
    // git folder no longer exists; `tree_gone`: the work tree): the tab
    // stops showing it. Unset, the
    // failure is only told as any failed refresh is.
    void (*repo_gone)(App& app, bool tree_gone) = nullptr;
    // The current tab's repository, gone, is there again: the tab opens it
    // again, as its Retry does.
    void (*repo_back)(App& app) = nullptr;
    // A refresh of the current tab is requested: what the views lay out
    // from a snapshot's refs, as the tab shows it now (UI thread). The
    // refresh's worker hands it to `refresh_lay_out` with its snapshot; what
    // that makes, the snapshot carries (`laid_out`) for the views to take.
    std::shared_ptr<void> (*refresh_ask)(App& app) = nullptr;
    std::shared_ptr<void> (*refresh_lay_out)(const std::shared_ptr<void>& asked, const Status_Snapshot& s) = nullptr;
};

// Installs the procedures (UI thread, before the first tab opens).
void model_completions_set(const Model_Completions& completions);
const Model_Completions& model_completions();

}  // namespace brenvik
