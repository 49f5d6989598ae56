// The frame benchmark's figures: the memory noted in a child, what one
// child's run gives the driver, and their spreads over the runs, printed
// this version's beside the previous version's.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "core/types.h"

namespace brenvik {
struct Tab;
}

namespace brenvik::frame_bench {

// The changes of refs made under the program, in turn.
enum class Refs_Change : i8 { None = -1, Created, Moved, Deleted };

// Its name in the printout.
const char* change_name(Refs_Change c);

// The process's peak and current resident memory, in MB.
struct Memory_Use {
    f64 peak = 0, resident = 0;
};
Memory_Use memory_use();

// What the refs of the shown snapshot need, in MB, as the program holds
// them: their list and its index by commit, the trees of their names (nodes,
// keys, the names) and the sidebar's lines. A change of refs makes all of it
// anew beside what is shown until the new snapshot replaces it; nothing
// else should raise the peak. (Written for this version's records and the
// previous version's alike.)
f64 refs_need_mb(const Tab& tab);

// The p-th quantile (p from 0 to 1) of the values.
f64 percentile(std::vector<f64> v, f64 p);

// One child's figures, for the summary over the runs.
struct Run_Figures {
    f64 max_frame = 0, median = 0, start = 0, whole = 0;
    f64 changed[3] = {};  // medians of the frames showing a branch created, moved, deleted
    f64 edited = 0, filter = 0, filter_max = 0;  // work-tree edit shown (median); filter keys (median, max)
    f64 first_snapshot = 0;                     // the frame the first snapshot shows in
    // MB: peak and resident before the refs change, after the changes, and
    // with the second tab shown.
    Memory_Use before, after, second;
    f64 refs_need = 0;  // MB, what the shown snapshot's refs need
    f64 wheel = 0, wheel_max = 0;  // the wheel's frames: median, slowest
};

// A figure over the runs.
struct Spread {
    std::vector<f64> v;
    f64 med() const { return percentile(v, 0.5); }
    f64 lo() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    f64 hi() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// Where a run's figures go among a history's and scale's spreads: 0 and 1,
// the slowest and the median interactive frame; 2 to 7 the launch's; 8 the
// whole frame; then these.
enum : usize {
    kChanged = 9,  // 9, 10, 11: created, moved, deleted
    kEdited = 12,
    kFilter = 13,
    kFilterMax = 14,
    kPeakBefore = 15,
    kPeakAfter = 16,
    kFirstSnapshot = 17,
    kResidentBefore = 18,
    kResidentAfter = 19,
    kPeakSecond = 20,
    kResidentSecond = 21,
    kRefsNeed = 22,
    kWheel = 23,
    kWheelMax = 24,
    kFigures = 25
};
using Spreads = std::array<Spread, kFigures>;

// The figures of a run's frames and memory (not its launches).
void record(Spreads& sp, const Run_Figures& f);

// The memory and the frames of the changes, this version's beside the
// previous version's (`b`, empty when it did not run).
void print_beside(const Spreads& a, const Spreads& b);

}  // namespace brenvik::frame_bench
