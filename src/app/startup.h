// The process's start-up sequence, its window loop and its shutdown.
#pragma once

namespace brenvik {

// The whole life of the program; returns the exit status.
int app_main(int argc, char** argv);

}  // namespace brenvik
