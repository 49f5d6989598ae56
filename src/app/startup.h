#pragma once

namespace brenvik {

// The whole life of the program: start-up, the window's loop, shutdown.
int app_main(int argc, char** argv);

}  // namespace brenvik
