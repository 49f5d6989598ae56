// Writing and reading the request JSON and turning a request into the
// prompt text a command-line tool reads on standard input.
#include "app/ai/request.h"

#include "app/ai/instructions.h"
#include "app/json.h"
#include "core/format.h"
#include "core/utf8.h"

namespace brenvik {

namespace {

std::string_view _field(const Json& object, std::string_view key) {
    std::string_view out;
    json_get(object, key, out);  // missing or not a string: empty
    return out;
}

// A file name as the prompt shows it: as it is, unless it holds a control
// character, a double quote or a backslash; then double-quoted with escapes,
// so a name can never start a line of its own in the prompt.
std::string _prompt_path(std::string_view path) {
    for (char ch : path) {
        u8 c = static_cast<u8>(ch);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return format("%q", path);
    }
    return std::string(path);
}

}  // namespace

std::string ai_request_json(const Ai_Commit_Request& r) {
    Json j = Json::object();
    j["stat"] = std::string(r.stat);
    j["diff"] = std::string(r.diff);
    j["instructions"] = std::string(r.instructions);
    return json_dump(j, -1);
}

std::string ai_request_json(const Ai_Merge_Request& r) {
    Json j = Json::object();
    j["path"] = std::string(r.path);
    j["language"] = std::string(r.language);
    j["ours_label"] = std::string(r.ours_label);
    j["theirs_label"] = std::string(r.theirs_label);
    j["base"] = std::string(r.base);
    j["ours"] = std::string(r.ours);
    j["theirs"] = std::string(r.theirs);
    j["instructions"] = std::string(r.instructions);
    return json_dump(j, -1);
}

std::string ai_prompt(Ai_Kind kind, std::string_view request) {
    Json j = json_parse(request);
    if (j.is_discarded() || !j.is_object()) return {};
    std::string instructions(_field(j, "instructions"));
    if (trim(instructions).empty()) instructions = ai_instructions({}, {}, kind);
    if (kind == Ai_Kind::Commit)
        return format("%s\n\nFiles changed:\n%s\n\nStaged changes:\n%s\n", instructions, _field(j, "stat"),
                      _field(j, "diff"));
    return format("%s\n\nFile: %s (%s)\n\nORIGINAL:\n%s\n\nVERSION A (%s):\n%s\n\nVERSION B (%s):\n%s\n\n%s\n",
                  instructions, _prompt_path(_field(j, "path")), _field(j, "language"), _field(j, "base"), _field(j, "ours_label"),
                  _field(j, "ours"), _field(j, "theirs_label"), _field(j, "theirs"), kAiMergeTail);
}

}  // namespace brenvik
