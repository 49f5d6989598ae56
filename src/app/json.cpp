// The relaxed reader's pre-pass and the non-throwing accessors around the
// JSON library. The library itself throws only from `get<>` on a wrong type
// and from `dump` on bad UTF-8; both are avoided here.
#include "app/json.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/types.h"

namespace brenvik {
namespace {

// Index just past the comment starting at `i` (text[i] == '/'), or `i` when
// no comment starts there.
usize _skip_comment(std::string_view text, usize i) {
    if (i + 1 >= text.size() || text[i] != '/') return i;
    if (text[i + 1] == '/') {
        // A line comment ends at its line break, which is not part of the range, so the caller
        // copies or skips it like any other blank.
        usize end = text.find('\n', i + 2);
        return end == std::string_view::npos ? text.size() : end;
    }
    if (text[i + 1] == '*') {
        usize end = text.find("*/", i + 2);
        // An unclosed block comment runs to the end of the text. json_drop_trailing_commas copies
        // it as it stands, so the parser still sees that it was never closed.
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return i;
}

// Index past the string starting at `i` (text[i] == '"').
usize _skip_string(std::string_view text, usize i) {
    for (usize j = i + 1; j < text.size(); ++j) {
        // The character after a backslash is stepped over, so in "a\"b" the inner quote does not
        // end the string.
        if (text[j] == '\\') ++j;
        else if (text[j] == '"') return j + 1;
    }
    // An unclosed string takes the rest of the text. After a final backslash `j` is already past
    // the end, so the size is returned and not `j`.
    return text.size();
}

// The next significant character at or after `i`, skipping blanks and
// comments; 0 at the end.
char _next_token(std::string_view text, usize i) {
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        usize past = _skip_comment(text, i);
        if (past == i) return c;
        i = past;
    }
    // A comma with nothing after it meets neither bracket and is kept, which leaves the parser to
    // reject it.
    return 0;
}

}  // namespace

std::string json_drop_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    usize i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            usize end = _skip_string(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '/') {
            usize end = _skip_comment(text, i);
            if (end != i) {
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
        }
        if (c == ',') {
            // The look-ahead does not move `i`, so blanks and comments after a dropped comma are
            // still copied. In "[1,,]" the first comma sees another comma and stays; the result
            // "[1,]" is refused by the parser.
            char next = _next_token(text, i + 1);
            if (next == '}' || next == ']') {
                ++i;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

size_t json_depth(std::string_view text, size_t stop) {
    size_t depth = 0, deepest = 0;
    // One level past `stop` settles the question: with 128 the result is at most 129. A loop with
    // a counter needs no stack per level, unlike the recursion it guards against.
    for (usize i = 0; i < text.size() && deepest <= stop;) {
        const char c = text[i];
        if (c == '"') {
            i = _skip_string(text, i);
            continue;
        }
        if (const usize past = _skip_comment(text, i); past != i) {
            i = past;
            continue;
        }
        // A stray closing bracket must not lower a depth of 0: the counter is unsigned and would
        // wrap to a huge number.
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0) --depth;
        ++i;
    }
    return deepest;
}

Json json_parse(std::string_view text) {
    if (json_depth(text) > kJsonDepthMax) return Json(Json::value_t::discarded);
    std::string clean = json_drop_trailing_commas(text);
    return Json::parse(clean, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

Json json_parse(std::string_view text, bool& repeated_keys) {
    // Cleared before the depth check, so a text refused as too deep reports no repeated key.
    repeated_keys = false;
    if (json_depth(text) > kJsonDepthMax) return Json(Json::value_t::discarded);
    std::string clean = json_drop_trailing_commas(text);
    // The keys of each object being read, innermost last.
    std::vector<std::set<std::string>> open;
    // Returning true for each event keeps the value being read: the callback only watches and
    // changes nothing in the result.
    Json::parser_callback_t seen = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                // One set per open object, so {"a":{"a":1}} repeats nothing, while {"a":1,"a":2}
                // fails its second insert. The type is tested first because `get` throws on a
                // wrong one.
                if (!open.empty() && parsed.is_string() && !open.back().insert(parsed.get<std::string>()).second)
                    repeated_keys = true;
                break;
            default: break;
        }
        return true;
    };
    return Json::parse(clean, seen, /*allow_exceptions=*/false, /*ignore_comments=*/true);
}

bool json_has_comments(std::string_view text) {
    for (usize i = 0; i < text.size();) {
        // Strings are stepped over whole, so the slashes in "a//b" do not count as a comment.
        if (text[i] == '"') {
            i = _skip_string(text, i);
        } else if (_skip_comment(text, i) != i) {
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

std::string json_dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool json_get(const Json& object, std::string_view key, std::string_view& out) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    const std::string& s = it->get_ref<const std::string&>();
    // `out` points into the string held by `object`, so it is valid only while that value lives
    // unchanged.
    out = s;
    return true;
}

bool json_get(const Json& object, std::string_view key, bool& out) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool json_get(const Json& object, std::string_view key, long long& out) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end()) return false;
    // The library calls unsigned numbers integers too, hence the second test. Parsed -5 is taken
    // here, parsed 5 in the branch below.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<long long>();
        return true;
    }
    if (it->is_number_unsigned()) {
        unsigned long long u = it->get<unsigned long long>();
        // 9223372036854775808 is one more than a long long holds; it is refused, since the cast
        // would turn it negative.
        if (u > static_cast<unsigned long long>(INT64_MAX)) return false;
        out = static_cast<long long>(u);
        return true;
    }
    return false;
}

}  // namespace brenvik
