// The frame benchmark's figures: memory, what the refs of a snapshot need,
// and the side-by-side printout.
#include "frame_figures.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/repo/ref_tree.h"
#include "app/repo/snapshot.h"
#include "app/sidebar/sidebar.h"
#include "app/tab.h"

namespace brenvik::frame_bench {

// Collects the benchmark's numbers and lays them out for reading. memory_use asks the kernel for
// the process's memory, and refs_need_mb adds up the containers behind the shown refs. record
// appends one run's figures to the spreads, and print_beside reads them back as a median with a
// range, the median coming from percentile. The two agree on a figure's meaning only through its
// slot index, so a slot changed in one has to change in the other.
const char* change_name(Refs_Change c) {
    switch (c) {
        case Refs_Change::Created: return "branch created";
        case Refs_Change::Moved: return "branch moved";
        case Refs_Change::Deleted: return "branch deleted";
        case Refs_Change::None: break;
    }
    return "";
}

// Returns zeros when the status file can't be opened, so a caller sees a figure of 0 and not an
// error.
Memory_Use memory_use() {
    Memory_Use m;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long kb = 0;
        // sscanf gives 1 only when both the fixed text and the number match, so other lines change
        // nothing. 204800 kB becomes 200 MB. VmHWM is a high-water mark that stays up when memory
        // is given back, so a later reading includes earlier peaks.
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) m.peak = f64(kb) / 1024;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) m.resident = f64(kb) / 1024;
    }
    std::fclose(f);
    return m;
}

f64 refs_need_mb(const Tab& tab) {
    if (!tab.snapshot) return 0;
    const Status_Snapshot& s = *tab.snapshot;
    // Counts the elements in use, not spare capacity: 1000 entries of 64 bytes add 64000. sizeof
    // covers only an entry's fixed part, so the names' text is added by the loop below.
    f64 bytes = f64(s.refs.size() * sizeof(s.refs[0]) + s.by_target.size() * sizeof(s.by_target[0]));
    for (const Ref_Entry& r : s.refs) bytes += f64(r.name.size());
    if (const Ref_Trees* t = s.trees.get()) {
        // The trees' list of the names, where they keep one.
        [&](const auto& trees) {
            // The generic lambda is what makes this test work: in a template the branch that
            // doesn't fit is dropped, while in plain code naming an absent member would not
            // compile.
            if constexpr (requires { trees.ref_names.size(); })
                bytes += f64(trees.ref_names.size() * sizeof(trees.ref_names[0]));
        }(*t);
        auto tree = [&](const auto& tr) {
            bytes += f64(tr.nodes.size() * sizeof(tr.nodes[0]));
            for (const auto& n : tr.nodes) {
                // Nodes with a key of their own add its length. For the other node type only
                // folders add their size, and other rows add nothing.
                if constexpr (requires { n.key.size(); })
                    bytes += f64(n.key.size());
                else
                    bytes += n.kind == REF_ROW_FOLDER ? f64(n.size) : 0;
            }
        };
        tree(t->branches);
        for (const auto& r : t->remotes) tree(r);
    }
    if (const Sidebar_Layout* l = tab.sidebar_layout.get())
        bytes += f64(l->lines.size() * sizeof(l->lines[0]) + l->nav.size() * sizeof(l->nav[0]));
    return bytes / 1048576;
}

f64 percentile(std::vector<f64> v, f64 p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // With 4 values, p = 0.5 gives index 2, the upper of the middle two; p = 1 gives 4, held back
    // to 3. v is a copy, so sorting it leaves the caller's values in run order, which print_beside
    // needs to pair them.
    return v[std::min(v.size() - 1, usize(p * f64(v.size())))];
}

// The figures of a run's frames and memory (not its launches).
void record(Spreads& sp, const Run_Figures& f) {
    // Each call adds one value to every slot named here, so index r means the same run in all of
    // them. Slots 2 to 7 stay untouched.
    sp[0].v.push_back(f.max_frame);
    sp[1].v.push_back(f.median);
    sp[8].v.push_back(f.whole);
    for (usize c = 0; c < 3; ++c) sp[kChanged + c].v.push_back(f.changed[c]);
    sp[kEdited].v.push_back(f.edited);
    sp[kFilter].v.push_back(f.filter);
    sp[kFilterMax].v.push_back(f.filter_max);
    sp[kPeakBefore].v.push_back(f.before.peak);
    sp[kPeakAfter].v.push_back(f.after.peak);
    sp[kFirstSnapshot].v.push_back(f.first_snapshot);
    sp[kResidentBefore].v.push_back(f.before.resident);
    sp[kResidentAfter].v.push_back(f.after.resident);
    sp[kPeakSecond].v.push_back(f.second.peak);
    sp[kResidentSecond].v.push_back(f.second.resident);
    sp[kRefsNeed].v.push_back(f.refs_need);
    sp[kWheel].v.push_back(f.wheel);
    sp[kWheelMax].v.push_back(f.wheel_max);
}

// The memory and the frames of the changes, this version's beside the
// previous version's (`b`, empty when it did not run).
void print_beside(const Spreads& a, const Spreads& b) {
    auto one = [](const Spread& x, const char* unit, int digits) {
        std::printf("%7.*f %s (%.*f-%.*f)", digits, x.med(), unit, digits, x.lo(), digits, x.hi());
    };
    auto row = [&](const char* label, usize i, const char* unit, int digits) {
        std::printf("      %-40s", label);
        one(a[i], unit, digits);
        if (!b[i].v.empty()) {
            std::printf("   previous ");
            one(b[i], unit, digits);
        }
        std::printf("\n");
    };
    auto grown = [&](const char* label, usize to, usize from) {
        Spread x, y;
        // Subtracts run by run before taking the median, so both slots must hold the same runs in
        // the same order. Peaks of 100, 110, 120 growing to 130, 115, 125 give 30, 5, 5 and a
        // median of 5, where the difference of the medians would say 15.
        for (usize r = 0; r < a[to].v.size(); ++r) x.v.push_back(a[to].v[r] - a[from].v[r]);
        for (usize r = 0; r < b[to].v.size(); ++r) y.v.push_back(b[to].v[r] - b[from].v[r]);
        std::printf("      %-40s", label);
        one(x, "MB", 1);
        if (!y.v.empty()) {
            std::printf("   previous ");
            one(y, "MB", 1);
        }
        std::printf("\n");
    };
    std::printf("    memory (MB) and frames (ms of UI thread CPU), this version%s:\n",
                b[0].v.empty() ? "" : " beside the previous one");
    row("peak before the refs change", kPeakBefore, "MB", 1);
    row("peak after the changes", kPeakAfter, "MB", 1);
    row("peak with the second tab", kPeakSecond, "MB", 1);
    grown("peak grown by the changes", kPeakAfter, kPeakBefore);
    row("what the shown snapshot's refs need", kRefsNeed, "MB", 1);
    grown("peak grown by the second tab", kPeakSecond, kPeakAfter);
    row("resident before the refs change", kResidentBefore, "MB", 1);
    row("resident after the changes", kResidentAfter, "MB", 1);
    row("resident with the second tab", kResidentSecond, "MB", 1);
    // The values 0 to 2 are Created, Moved and Deleted, the order in which record fills the slots
    // from kChanged on.
    for (usize c = 0; c < 3; ++c) {
        const std::string label = std::string("frame showing a ") + change_name(Refs_Change(c));
        row(label.c_str(), kChanged + c, "ms", 2);
    }
    row("frame showing a work-tree edit", kEdited, "ms", 2);
    row("filter typed, median frame", kFilter, "ms", 2);
    row("filter typed, slowest frame", kFilterMax, "ms", 2);
    row("frame of the first snapshot", kFirstSnapshot, "ms", 2);
    row("median wheel frame", kWheel, "ms", 2);
    row("slowest wheel frame", kWheelMax, "ms", 2);
    row("median interactive frame", 1, "ms", 2);
    row("slowest frame after the first", 0, "ms", 2);
}

}  // namespace brenvik::frame_bench
