// External merge tools as git knows them: the list of `mergetool --tool-help`,
// the labels shown for a tool, and the arguments of one mergetool run.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "git/types.h"

namespace brenvik {

// Described tools of the available section, then user-defined ones, then the
// unavailable section, in git's order.
std::pmr::vector<Merge_Tool_Info> parse_tool_help(std::string_view output, std::pmr::memory_resource* mem);

// "Use Emacs' Emerge" gives "Emacs' Emerge"; a description git did not word
// as "Use ..." gives the tool's name.
std::string_view tool_display_name(const Merge_Tool_Info& tool);
// The display name, or "%s (%s)" with the name when the two differ other than
// in letter case; formatted into `mem`.
std::string_view tool_label(const Merge_Tool_Info& tool, std::pmr::memory_resource* mem);

// The arguments after the common prefix for resolving `path` in the
// configured tool: `merge_tool` is "git" (git's own choice), "custom" (run
// `custom_cmd` under the name "brenvik") or the name of a tool git knows.
std::pmr::vector<std::string_view> mergetool_args(std::string_view merge_tool, std::string_view custom_cmd,
                                                  std::string_view path, std::pmr::memory_resource* mem);

}  // namespace brenvik
