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

// Parses relaxed JSON without throwing; the result is discarded
// (`is_discarded()`) when the text is not JSON.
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
