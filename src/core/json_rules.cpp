#include "core/json_rules.hpp"

#include <cstring>

namespace zelvano {

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json parse_or_null(std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return Json();
  if (nested_deeper_than(text, kMaxJsonNesting)) return Json();
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

}  // namespace zelvano
