// The two AI requests as the JSON texts that travel from their builders
// (commit messages, merge suggestions) to the run, and the prompt a
// command-line tool reads on standard input. Keys are written in field order.
#pragma once

#include <string>
#include <string_view>

#include "app/ai/types.h"

namespace brenvik {

struct Ai_Commit_Request {
    std::string_view stat;  // git's statistics of the staged changes
    std::string_view diff;  // the staged diff, trimmed to its budget
    std::string_view instructions;
};

struct Ai_Merge_Request {
    std::string_view path;
    std::string_view language;  // the highlighting language's member name
    std::string_view ours_label;
    std::string_view theirs_label;
    std::string_view base;
    std::string_view ours;
    std::string_view theirs;
    std::string_view instructions;
};

// Compact JSON; bytes that are not UTF-8 are replaced, never a failure.
std::string ai_request_json(const Ai_Commit_Request& request);
std::string ai_request_json(const Ai_Merge_Request& request);

// The fixed closing paragraph of every merge prompt.
inline constexpr std::string_view kAiMergeTail =
    "Write the ORIGINAL lines with both sets of changes applied. Keep every addition from both versions, and include "
    "each unchanged line once. Output only the resulting lines, with the original indentation and no explanation, "
    "markdown or code fences.";

// The prompt for a request of `kind`: its instructions (the kind's defaults
// when the request carries none) followed by its content. Empty when the
// request text is not a JSON object.
std::string ai_prompt(Ai_Kind kind, std::string_view request);

}  // namespace brenvik
