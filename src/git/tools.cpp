// Merge-tool discovery output, tool labels and the mergetool command line.
#include "git/tools.h"

#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/scan.h"

namespace brenvik {
namespace {

// Reads git's list of merge tools into records, derives the text a tool is shown by, and builds
// the arguments that launch one. The parsed names and descriptions are views into the help output,
// and labels may be views into those in turn, so that output must outlive them. Building the
// arguments needs no parsed list, only a tool name or one of the special choices "git" and
// "custom".
bool _same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (usize i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view _cut_before(std::string_view s, std::string_view marker) {
    usize at = s.find(marker);
    return at == std::string_view::npos ? s : s.substr(0, at);
}

}  // namespace

std::pmr::vector<Merge_Tool_Info> parse_tool_help(std::string_view output, std::pmr::memory_resource* mem) {
    enum class Section : u8 { None, Available, Unavailable };
    std::pmr::vector<Merge_Tool_Info> tools(mem);
    tools.reserve(32);
    Section section = Section::None;
    bool user_defined = false;
    std::string_view rest = output;
    std::string_view line;
    while (scan::next_line(&rest, &line)) {
        line = scan::drop_cr(line);
        if (line.empty()) continue;
        // Unindented lines are headings that set the state for the indented lines below them; an
        // unknown heading turns collecting off.
        if (line[0] != '\t' && line[0] != ' ') {
            if (line.starts_with("Some of the tools")) break;
            if (line.find("not currently available") != std::string_view::npos) section = Section::Unavailable;
            else if (line.find("may be set to one of the following") != std::string_view::npos)
                section = Section::Available;
            else section = Section::None;
            user_defined = false;
            continue;
        }
        if (section == Section::None) continue;
        line = trim(line);
        // Tested before the general colon check, which would also match this line and clear the
        // flag.
        if (line == "user-defined:") {
            user_defined = true;
            continue;
        }
        if (line.ends_with(':')) {
            user_defined = false;
            continue;
        }
        usize end = line.find_first_of(" \t");
        Merge_Tool_Info t;
        t.name = line.substr(0, end);
        if (user_defined) {
            // User tools are listed by config key, so "mytool.cmd" becomes "mytool". What follows
            // is the command, not a description, and is left out.
            if (t.name.ends_with(".cmd")) t.name.remove_suffix(4);
        } else if (end != std::string_view::npos) {
            t.description = trim(line.substr(end));
        }
        // A bare ".cmd" entry has no name left by now.
        if (t.name.empty()) continue;
        t.available = section == Section::Available;
        tools.push_back(t);
    }
    return tools;
}

std::string_view tool_display_name(const Merge_Tool_Info& tool) {
    if (!tool.description.starts_with("Use ")) return tool.name;
    std::string_view s = tool.description.substr(4);
    // Keeps the product part of the sentence: "Use Foo Merge (requires a graphical session)" gives
    // "Foo Merge". Without a bracket or comma the whole text goes on to the next cuts.
    s = s.substr(0, s.find_first_of("(,"));
    s = _cut_before(s, " with ");
    s = _cut_before(s, " where ");
    s = trim(s);
    return s.empty() ? tool.name : s;
}

std::string_view tool_label(const Merge_Tool_Info& tool, std::pmr::memory_resource* mem) {
    std::string_view display = tool_display_name(tool);
    // A name that differs only in case would just repeat itself in brackets. This return is a view
    // into the tool's own texts, while the combined label below lives in `mem`.
    if (_same_ignoring_case(display, tool.name)) return display;
    std::string label = format("%s (%s)", display, tool.name);
    return arena_copy(mem, label);
}

std::pmr::vector<std::string_view> mergetool_args(std::string_view merge_tool, std::string_view custom_cmd,
                                                  std::string_view path, std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> args(mem);
    args.reserve(16);
    // "git" becomes an empty name, which later selects `--gui`, git's own configured GUI tool;
    // "custom" becomes the tool defined by the settings below.
    std::string_view tool = merge_tool == "git" ? std::string_view{} : merge_tool == "custom" ? "brenvik" : merge_tool;
    // git's mergetool script hands the file's name on to git commands of its
    // own as a pathspec, where no ":(literal)" of ours reaches; only the
    // global option keeps those literal. It runs no hooks.
    args.insert(args.end(), {"--literal-pathspecs", "-c", "mergetool.keepBackup=false", "-c",
                             "mergetool.writeToTemp=true"});
    if (tool == "brenvik") {
        args.push_back("-c");
        // The formatted string dies with this statement, so the list needs a copy that lives in
        // `mem`.
        args.push_back(arena_copy(mem, format("mergetool.brenvik.cmd=%s", trim(custom_cmd))));
        args.push_back("-c");
        // Has git judge the merge by the merged file rather than by the command's exit code.
        args.push_back("mergetool.brenvik.trustExitCode=false");
    }
    // The options before this are git's global ones and must precede the subcommand; those after
    // it belong to mergetool.
    args.push_back("mergetool");
    args.push_back("--no-prompt");
    args.push_back(tool.empty() ? std::string_view("--gui") : arena_copy(mem, format("--tool=%s", tool)));
    // Ends the options, so a path that starts with a dash is still read as a path.
    args.push_back("--");
    args.push_back(path);
    return args;
}

}  // namespace brenvik
