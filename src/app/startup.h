// The process's start-up sequence, its window loop and its shutdown.
#pragma once

#include "editor/platform/window/window.h"

namespace brenvik {

// The program's window: its title, sizes and callbacks (benchmarks that run
// the program in-process replace the init and paint with timed ones).
window::Window_Config app_window_config();

// The whole life of the program; returns the exit status.
int app_main(int argc, char** argv);

}  // namespace brenvik
