// The frame benchmark's launches of the program's own binary: where each
// launch's start-up went, phase by phase, up to its first picture, and the
// desktop's settings back end (dconf over a session bus) where the machine
// has one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bench_startup.h"
#include "core/types.h"
#include "frame_figures.h"

namespace brenvik::frame_bench {

// One launch's figures, for the summary over the runs.
struct Launch_Figures {
    f64 before_show = 0, to_picture = 0, ratio = 0, picture_wall = 0, show_wall = 0, to_picture_wall = 0;
    f64 resident = 0;  // MB, once the first picture was shown
};

// The bound on the wall time from the window shown to the first picture, in
// median whole frames.
inline constexpr f64 kFirstBound = 3;

// What each start-up phase the program notes holds, for the printout; a
// phase not named here prints as it is noted.
const char* phase_meaning(const std::string& thread, const std::string& name);

// Prints where one launch's start-up went and, when the median whole frame
// `whole` (ms) is known, the bound on the wall time from the window shown
// to the first picture.
Launch_Figures print_launch(const bench::Startup_Run& run, const char* scale, f64 whole);

// Launches the program at `exe` once; its figures, printed under `label`.
bool launch_once(const char* exe, const char* label, const std::string& display, const std::string& repo,
                 const char* scale, f64 whole, Launch_Figures& out);

// The desktop's settings back end where the machine has one: dconf over a
// session bus of its own, run as the launch's user (nobody when we are
// root). No bus (pid 0) where there is none.
struct Session_Bus {
    pid_t pid = 0;
    std::string address;
};
Session_Bus start_session_bus();

// Launches the program once more as a user's desktop starts it, with the
// desktop's settings back end over `bus`, and prints what that adds to the
// launch `in_memory` (settings kept in memory).
void launch_with_desktop(const Session_Bus& bus, const std::string& display, const std::string& repo,
                         const char* scale, const Launch_Figures& in_memory);

// The launches' figures over the runs ([history][scale]: exec to the first
// picture, shown to the first picture, exec to the window shown, all wall;
// and the resident memory then),
// this version's beside the previous version's when it was launched too.
using Launch_Spreads = std::vector<std::array<std::array<Spread, 4>, 2>>;
void print_launch_summary(const std::vector<std::string>& histories, const Launch_Spreads& ours,
                          const Launch_Spreads& previous);

}  // namespace brenvik::frame_bench
