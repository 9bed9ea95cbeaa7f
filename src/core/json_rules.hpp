#pragma once
// JSON as it crosses the host: nlohmann's default `json` keeps object members in ascending byte order
// of their names, which is the order every object leaves the host in.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvano {

using Json = nlohmann::json;

// Copying, writing and comparing a value recurse once per level: far deeper than any real document,
// and far shallower than what would exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Compact text; invalid UTF-8 inside strings is replaced rather than aborting the whole answer.
std::string to_compact(const Json& value);

// Whether arrays and objects in the text open more than `limit` levels deep (strings are skipped).
bool nested_deeper_than(std::string_view text, std::size_t limit);

// Parses JSON text; any failure gives null: trailing garbage, a NUL byte anywhere (nlohmann would stop
// at it and take what came before), or nesting deeper than kMaxJsonNesting.
Json parse_or_null(std::string_view text);

}  // namespace zelvano
