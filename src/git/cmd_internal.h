// Helpers shared by the files of the git command layer (cmd*.cpp) and by no
// one else.
#pragma once

#include <string>
#include <string_view>

namespace brenvik {

std::string _join(std::string_view folder, std::string_view name);

}  // namespace brenvik
