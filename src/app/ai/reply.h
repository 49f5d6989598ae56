// What a finished AI run produced: each provider's output (Codex's JSON
// Lines events, Claude's JSON result object, the built-in provider's own
// reply) turned into one `Ai_Reply`, failures classified into a few error
// codes by the tools' error texts, and the user's message for every code.
// Output that is not JSON, or JSON of the wrong shape, never fails here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/ai/types.h"
#include "app/json.h"

namespace brenvik {

struct Ai_Run;

struct Ai_Reply {
    bool ok = false;
    std::string text;     // the produced text when ok; not trimmed
    std::string code;     // the error code when not ok
    std::string message;  // the tool's own error text behind the code
    std::string status;   // carried by the built-in provider; unused
};

Ai_Reply _ai_codex_reply(std::string_view out, std::string_view err);

// The result object in Claude's output (a whole JSON value, else the last
// JSON line that holds one). False when there is none.
bool _ai_claude_result(std::string_view out, Json& result);
// The object's non-empty "errors" strings, else a telling "subtype", joined
// with "; ".
std::string _ai_claude_errors(const Json& result);
bool _ai_is_result_object(const Json& value);
Ai_Reply _ai_claude_reply(std::string_view out, std::string_view err);

Ai_Reply _ai_device_reply(std::string_view out, bool ok);

// The first text (in priority order) holding a known needle gives the code
// and becomes the message; without one the code is "failed" and the message
// the first text that is not blank.
Ai_Reply _ai_classify_error(std::span<const std::string_view> texts);
bool _ai_contains_any(std::string_view text, std::span<const std::string_view> needles);

// The user's message for a reply's code, naming `provider`.
std::string _ai_error_text(const Ai_Reply& reply, Ai_Provider provider);
// The same for the chosen provider.
std::string _ai_error_text(const Ai_Reply& reply);

// The first line that is not blank, trimmed, cut to 160 bytes at a
// character start with "…" added when longer.
std::string _ai_first_line(std::string_view text);

// The reply of a finished run (`timed_out`: its watchdog's wait ran out).
Ai_Reply ai_reply_build(const Ai_Run& run, bool timed_out);
// Logs the outcome under "ai", excerpts of the tool's output on failure.
void ai_reply_log(const Ai_Run& run, const Ai_Reply& reply, bool timed_out);

}  // namespace brenvik
