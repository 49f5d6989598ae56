// The frame benchmark's launches of the program's own binary: where each
// launch's start-up went, phase by phase, up to its first picture, and the
// desktop's settings back end (dconf over a session bus) where the machine
// has one.
#pragma once

#include <string>

#include "bench_startup.h"
#include "core/types.h"

namespace brenvik::frame_bench {

// One launch's figures, for the summary over the runs.
struct Launch_Figures {
    f64 before_show = 0, to_picture = 0, ratio = 0, picture_wall = 0, show_wall = 0, to_picture_wall = 0;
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

}  // namespace brenvik::frame_bench
