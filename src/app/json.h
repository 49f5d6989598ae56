// Reading and writing the JSON files the application keeps (workspace, key
// bindings) and the JSON replies it reads. Reading is relaxed: comments and
// trailing commas are accepted. Writing keeps key order and never fails on
// text that is not valid UTF-8: bad bytes are replaced (paths, which must
// come back whole, are written in a form of their own by their owner).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenvik {

using Json = nlohmann::ordered_json;

// Drops every comma whose next token (after blanks and comments) closes an
// object or an array. Strings and comments are copied untouched.
std::string json_drop_trailing_commas(std::string_view text);

// The deepest nesting of a JSON text the program takes: the library copies
// and writes values by recursion, so a text nested without bound would
// overflow the stack. The files the program writes nest five deep; the rest
// leaves room for what a later version may keep in them.
inline constexpr size_t kJsonDepthMax = 128;
// What a text nested deeper is, to follow a file's name in a message.
inline constexpr std::string_view kJsonTooDeep = "is nested more than 128 levels deep";
// How deeply the arrays and objects of `text` nest (strings and comments
// skipped); counting stops once it passes `stop`.
size_t json_depth(std::string_view text, size_t stop = kJsonDepthMax);

// Parses relaxed JSON without throwing; the result is discarded
// (`is_discarded()`) when the text is not JSON or nests deeper than
// kJsonDepthMax.
Json json_parse(std::string_view text);
// The same, also telling whether an object of the text holds a key twice
// (the result then keeps only one of them).
Json json_parse(std::string_view text, bool& repeated_keys);
// The text holds a comment (outside its strings).
bool json_has_comments(std::string_view text);

// Pretty-printed with `indent` blanks per level (-1: one line).
std::string json_dump(const Json& value, int indent = 2);

// Typed look-ups that never throw: a missing key or a value of another type
// gives false and leaves `out` alone.
bool json_get(const Json& object, std::string_view key, std::string_view& out);
bool json_get(const Json& object, std::string_view key, bool& out);
bool json_get(const Json& object, std::string_view key, long long& out);

}  // namespace brenvik
