// Reading the AI tools' output into one reply, classifying failures by the
// needles of the tools' error texts, and the user's message of each code.
#include "app/ai/reply.h"

#include <array>
#include <vector>

#include "app/ai/plain.h"
#include "app/ai/run.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {

namespace {

// Counted in bytes, not characters. The ellipsis that `_ai_first_line` adds to a cut line comes on
// top of it.
constexpr usize kFirstLineMax = 160;

// One failure category. `code` is the string `_ai_error_text` compares with, so a change here has
// to be made there too.
struct Needles {
    std::string_view code;
    std::span<const std::string_view> needles;
};

// Needles are written in lower case because `_ai_classify_error` lowers the text before it
// searches; one with a capital letter would never match.
constexpr std::string_view kSignIn[] = {"not logged in", "/login",          "codex login",
                                        "unauthorized",  "invalid api key", "authentication"};
constexpr std::string_view kRate[] = {"rate limit", "usage limit", "too many requests", "quota"};
constexpr std::string_view kSize[] = {"prompt is too long", "context length", "context window", "maximum context"};
constexpr std::string_view kModel[] = {"selected model", "model is not supported", "unrecognized_model",
                                       "model metadata"};
constexpr std::string_view kVersion[] = {"unknown option", "unexpected argument", "unknown feature"};

// Tested in this order within each text.
constexpr Needles kCategories[] = {
    {"not_signed_in", kSignIn}, {"rate_limited", kRate}, {"too_large", kSize},
    {"bad_model", kModel},      {"cli_version", kVersion},
};

// Lowers ASCII letters only. Bytes of multi-byte UTF-8 characters pass through unchanged, so the
// result stays as long as the input.
std::string _lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool _blank(std::string_view s) { return trim(s).empty(); }

// Calls `line` for every line of `text` split at "\n", a "\r" before the
// break (or at the very end) dropped; a last line without "\n" counts when
// it is not empty.
template <class F>
void _for_lines(std::string_view text, F&& line) {
    // "a\r\n\nb" yields "a", "" and "b": empty lines in the middle are passed on, while "a\n"
    // yields just "a" because the loop stops once the text is used up.
    usize i = 0;
    while (i < text.size()) {
        usize nl = text.find('\n', i);
        std::string_view l = text.substr(i, (nl == std::string_view::npos ? text.size() : nl) - i);
        i = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
    }
}

// Returns a copy, so the text outlives the parsed object, which in `_ai_codex_reply` lasts for a
// single line of output.
std::string _string_at(const Json& object, std::string_view key) {
    std::string_view out;
    json_get(object, key, out);
    return std::string(out);
}

// The pointer points into `object` and is good only while that lives. Null covers a parent that is
// no object, a missing key and a value of another type.
const Json* _object_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// A result object in a parsed value: the value itself, or for an array the
// last element that is one.
bool _find_result(const Json& value, Json& result) {
    if (value.is_array()) {
        // Walks backwards so that the latest result wins when the array is a whole log of events.
        // `result` is a copy, and stays untouched when false is returned.
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
            if (_ai_is_result_object(*it)) {
                result = *it;
                return true;
            }
        }
        return false;
    }
    if (_ai_is_result_object(value)) {
        result = value;
        return true;
    }
    return false;
}

// The list's array lives only until the call ends, which is enough: `_ai_classify_error` copies
// what it keeps into the reply.
Ai_Reply _classify(std::initializer_list<std::string_view> texts) {
    return _ai_classify_error(std::span<const std::string_view>(texts.begin(), texts.size()));
}

}  // namespace

bool _ai_contains_any(std::string_view text, std::span<const std::string_view> needles) {
    for (std::string_view n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

Ai_Reply _ai_classify_error(std::span<const std::string_view> texts) {
    Ai_Reply reply;
    // The order of the texts outranks the order of the categories: {"Usage limit reached", "not
    // logged in"} gives rate_limited, since the first text already matches. Callers therefore pass
    // the most specific text first.
    for (std::string_view text : texts) {
        std::string lower = _lower(text);
        for (const Needles& c : kCategories) {
            if (_ai_contains_any(lower, c.needles)) {
                reply.code = std::string(c.code);
                // The message keeps the whole text in its original case; the lowered copy serves
                // the search alone.
                reply.message = std::string(text);
                return reply;
            }
        }
    }
    // No needle matched: the first text that is not blank becomes the message, which stays empty
    // when all are blank.
    reply.code = "failed";
    for (std::string_view text : texts) {
        if (!_blank(text)) {
            reply.message = std::string(text);
            break;
        }
    }
    return reply;
}

// Reads one JSON event per line, gathers the outcome in the locals above the loop and decides only
// after the last line. A later agent message replaces an earlier one, so the answer is the final
// one.
Ai_Reply _ai_codex_reply(std::string_view out, std::string_view err) {
    std::string failure, error, answer;
    bool failed = false, completed = false;
    _for_lines(out, [&](std::string_view line) {
        Json j = json_parse(line);
        // Lines that are not JSON objects are skipped, so stray log output between the events does
        // no harm.
        if (j.is_discarded() || !j.is_object()) return;
        std::string_view type;
        if (!json_get(j, "type", type)) return;
        if (type == "error") {
            // Unlike turn.failed, this does not set `failed`: a run that reports an error and
            // still completes its turn with an answer counts as a success.
            error = _string_at(j, "message");
        } else if (type == "turn.failed") {
            failed = true;
            const Json* e = _object_at(j, "error");
            failure = e ? _string_at(*e, "message") : std::string();
        } else if (type == "item.completed") {
            const Json* item = _object_at(j, "item");
            std::string_view item_type;
            if (item && json_get(*item, "type", item_type) && item_type == "agent_message")
                answer = _string_at(*item, "text");
        } else if (type == "turn.completed") {
            completed = true;
        }
    });
    // All three are needed. Output that breaks off before turn.completed is a failure even if an
    // answer was seen, and a failed turn is not undone by a later completed one.
    if (!failed && completed && !_blank(answer)) {
        Ai_Reply reply;
        reply.ok = true;
        reply.text = std::move(answer);
        return reply;
    }
    return _classify({failure, error, err});
}

bool _ai_is_result_object(const Json& value) {
    if (!value.is_object()) return false;
    std::string_view type;
    if (json_get(value, "type", type) && type == "result") return true;
    return value.contains("result");
}

bool _ai_claude_result(std::string_view out, Json& result) {
    std::string_view whole = trim(out);
    Json j = json_parse(whole);
    // Parsing the whole output first handles JSON spread over several lines. When it parses as an
    // object or array, that verdict is final and the line scan is not tried.
    if (!j.is_discarded() && (j.is_array() || j.is_object())) return _find_result(j, result);
    // Log lines may come before the final JSON line: scan from the end.
    std::vector<std::string_view> lines;
    _for_lines(whole, [&](std::string_view l) { lines.push_back(l); });
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view l = trim(*it);
        // A cheap test before parsing. A log line such as "[warn] retrying" passes it, but then
        // fails to parse and is skipped as well.
        if (!l.starts_with('{') && !l.starts_with('[')) continue;
        Json v = json_parse(l);
        if (!v.is_discarded() && _find_result(v, result)) return true;
    }
    return false;
}

std::string _ai_claude_errors(const Json& result) {
    std::string joined;
    auto add = [&](std::string_view s) {
        if (!joined.empty()) joined += "; ";
        joined += s;
    };
    // `find` is called on an object only; for anything else the end iterator stands in and the
    // list counts as absent.
    auto it = result.is_object() ? result.find("errors") : result.end();
    if (it != result.end() && it->is_array()) {
        // Entries that are empty or not strings are left out: ["a", "", 3, "b"] becomes "a; b".
        for (const Json& e : *it)
            if (e.is_string() && !e.get_ref<const std::string&>().empty()) add(e.get_ref<const std::string&>());
    }
    // Without usable entries the subtype serves as the error text, except "success", which would
    // say nothing about a failure.
    if (joined.empty()) {
        std::string_view subtype;
        if (json_get(result, "subtype", subtype) && !subtype.empty() && subtype != "success") add(subtype);
    }
    return joined;
}

Ai_Reply _ai_claude_reply(std::string_view out, std::string_view err) {
    Json result;
    // With no result object the raw output is all there is; stderr goes first so that its text is
    // preferred as the message.
    if (!_ai_claude_result(out, result)) return _classify({err, out});
    std::string answer = _string_at(result, "result");
    auto is_error = result.find("is_error");
    // A missing or non-boolean is_error counts as no error, and then a non-blank answer is enough
    // for success.
    bool error = is_error != result.end() && is_error->is_boolean() && is_error->get<bool>();
    if (!error && !_blank(answer)) {
        Ai_Reply reply;
        reply.ok = true;
        reply.text = std::move(answer);
        return reply;
    }
    std::string errors = _ai_claude_errors(result);
    // The answer goes first because a result flagged as an error may carry its explanation there;
    // a blank one is passed over.
    return _classify({answer, err, errors});
}

Ai_Reply _ai_device_reply(std::string_view out, bool ok) {
    Ai_Reply reply;
    reply.code = "failed";
    if (!ok) return reply;
    Json j = json_parse(trim(out));
    if (j.is_discarded() || !j.is_object()) return reply;
    // A parsed object replaces the "failed" default entirely. If it holds no code, the code is
    // empty and `_ai_error_text` ends at its general message.
    Ai_Reply read;
    json_get(j, "ok", read.ok);
    read.text = _string_at(j, "text");
    read.code = _string_at(j, "code");
    read.message = _string_at(j, "message");
    read.status = _string_at(j, "status");
    return read;
}

std::string _ai_first_line(std::string_view text) {
    std::string out;
    bool found = false;
    _for_lines(text, [&](std::string_view l) {
        // `_for_lines` cannot be stopped early, so `found` makes the remaining lines do nothing.
        if (found || _blank(l)) return;
        found = true;
        std::string_view t = trim(l);
        if (t.size() <= kFirstLineMax) {
            out = std::string(t);
        } else {
            // A plain cut at a byte count could split a multi-byte character, hence `utf8_cut`.
            out = std::string(utf8_cut(t, kFirstLineMax));
            out += "…";
        }
    });
    return out;
}

// Only "unavailable" and "failed" show the tool's own words; the other codes have fixed sentences.
std::string _ai_error_text(const Ai_Reply& reply, Ai_Provider provider) {
    std::string_view name = ai_provider_title(provider);
    std::string_view code = reply.code;
    if (code == "timeout") return format("%s took too long to answer", name);
    // The tool's own words reach a toast: plain, as any text of the tool.
    const std::string message = ai_strip_controls(reply.message);
    if (code == "unavailable") return message.empty() ? format("%s is not available", name) : message;
    if (code == "too_large") return format("This is too large for %s", name);
    if (code == "rate_limited") return format("%s is busy or over its usage limit. Try again later", name);
    if (code == "unsupported_locale") return format("%s does not support this language", name);
    if (code == "guardrail") return format("%s declined to answer", name);
    if (code == "bad_model") return format("%s does not accept the model set in Settings", name);
    if (code == "cli_version")
        return format("This version of %s is not supported. Update it and try again", ai_cli_name(provider));
    if (code == "not_signed_in")
        return provider == Ai_Provider::Codex ? "Run “codex login” in a terminal to sign in"
                                              : "Run “claude” in a terminal to sign in";
    if (code == "failed") {
        // Line feeds survive `ai_strip_controls`, so the message can still be split here, and a
        // toast gets one line instead of a whole stderr dump.
        std::string first = _ai_first_line(message);
        if (!first.empty()) return format("%s could not generate a result: %s", name, first);
    }
    return format("%s could not generate a result", name);
}

// Names the provider selected at the time of the call, which may differ from the one a finished
// run used; pass `run.provider` to the other overload in that case.
std::string _ai_error_text(const Ai_Reply& reply) { return _ai_error_text(reply, ai_state().provider); }

Ai_Reply ai_reply_build(const Ai_Run& run, bool timed_out) {
    // A run without a watchdog is read as a device reply, and `timed_out` is ignored for it.
    if (!run.watchdog) return _ai_device_reply(run.out, run.ok);
    // Comes before any parsing, so partial output of a run that was cut off is never taken for an
    // answer.
    if (timed_out) {
        Ai_Reply reply;
        reply.code = "timeout";
        return reply;
    }
    switch (run.provider) {
        case Ai_Provider::Codex: return _ai_codex_reply(run.out, run.err);
        case Ai_Provider::Claude: return _ai_claude_reply(run.out, run.err);
        case Ai_Provider::Device: break;
    }
    Ai_Reply reply;
    reply.code = "failed";
    return reply;
}

void ai_reply_log(const Ai_Run& run, const Ai_Reply& reply, bool timed_out) {
    std::string_view name = ai_provider_title(run.provider);
    // Nanoseconds to milliseconds: 2,500,000,000 becomes 2500.
    f64 ms = f64(ai_clock_ns() - run.start_time) / 1e6;
    if (reply.ok) {
        // A success logs only the size of the output, not its text; the failure path below logs
        // clipped excerpts of both streams.
        logf(Log_Level::Info, "ai", "%s %v: ok, exit %d, %.0f ms, %d bytes", name, run.kind, run.exit_code, ms,
             run.out.size());
        return;
    }
    logf(Log_Level::Warn, "ai", "%s %v: %s, exit %d (ok=%v), %.0f ms, timed out %v, message: %s", name, run.kind,
         reply.code, run.exit_code, run.ok, ms, timed_out, log_clip(reply.message, 300));
    if (!run.err.empty()) logf(Log_Level::Warn, "ai", "%s stderr: %s", name, log_clip(run.err, 1000));
    if (!run.out.empty()) logf(Log_Level::Warn, "ai", "%s stdout: %s", name, log_clip(run.out, 1000));
}

}  // namespace brenvik
