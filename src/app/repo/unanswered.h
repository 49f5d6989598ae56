// Git that keeps a tab waiting for what it reads: a refresh, a diff, the
// details of a commit, the history's first rows. Such a git (reading a ref
// that is a FIFO, on a network mount that no longer replies) holds only
// its own tab's work; this is how the tab says so and how the user ends it.
#pragma once

#include "core/types.h"

namespace brenvik {

struct Tab;

struct Unanswered {
    i64 waited_ms = 0;  // how long the longest such read has waited; 0: none waits
    bool shown = false;  // long enough to say that git has not answered
    i64 show_in_ms = 0;  // while not shown: how long until it is, when nothing answers meanwhile
};

// UI thread.
Unanswered tab_unanswered(const Tab& tab);
// Ends those reads of the tab as Stop does: their git, and the history
// load that has shown nothing yet. A refresh ended so leaves the tab as it
// was; the next one asks git again.
void tab_stop_unanswered(Tab& tab);

// Tests: how long git must be silent before the tab says so, in
// milliseconds (negative: the default).
void unanswered_set_ms(i64 ms);

}  // namespace brenvik
