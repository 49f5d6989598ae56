// The resolver screen of a repository tab: its header (file, position,
// conflict counts, save and whole-file choices, conflict stepping, undo) and
// the body chosen by the state of the tab's Merge_View, plus the keyboard
// commands the key map runs for the Merge group. UI thread only.
#pragma once

#include "editor/core/paint/paint.h"

namespace brenvik {

struct App;

// Draws the whole resolver screen of the current tab into the main pane.
void draw_merge(App& app, Rect pane);

// Brings the current conflict into view in the result editor, with the
// caret on it.
void merge_scroll_to_current(App& app);
// Undoes (or redoes) one group of edits of the document.
void merge_undo_redo(App& app, bool redo);
// "Open in %s": hands the file to the external tool, saving unstaged edits
// (markers included) first when the document has any.
void merge_open_in_tool(App& app);

// The key map's Merge actions. Each does nothing unless the current tab has a
// resolver with a document.
void next_conflict(App& app);   // the next Unresolved conflict (cyclic), scrolled to
void prev_conflict(App& app);   // the previous conflict region of any state, scrolled to
void merge_undo(App& app);      // merge_undo_redo without redo
void merge_redo(App& app);      // merge_undo_redo with redo
// The guarded save: nothing while the external tool works on this file;
// refused with a toast while conflicts remain (merge_save_resolved); true
// when a save was started.
bool save_resolved(App& app);

}  // namespace brenvik
