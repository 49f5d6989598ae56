// The configuration folder: BRENVIK_CONFIG_DIR, else $XDG_CONFIG_HOME/brenvik
// when that is absolute, else ~/.config/brenvik. Never a folder at the root:
// with no home at all the program runs without configuration or log.
#pragma once

#include <string>

namespace brenvik {

// The folder's path, empty when none can be found. Does not create it.
std::string config_dir();
// Creates the folder and its parents (mode 0700); false when it cannot.
bool config_dir_create(const std::string& dir);

}  // namespace brenvik
