#include "json_lines.hpp"

namespace zelvano {

bool serve_line(CommandTable& table, std::string_view line, const LineAnswer& answer) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
  Json msg = parse_or_null(line);
  Json id = msg.is_object() && msg.contains("id") ? msg["id"] : Json();
  if (nested_deeper_than(line, kMaxJsonNesting)) {
    answer(id, {false, "unreadable line: nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"});
    return true;
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    answer(id, {false, "unreadable line: expected {\"id\":…,\"cmd\":\"…\",\"args\":{…}}"});
    return true;
  }
  Json args = msg.contains("args") ? msg["args"] : Json();
  table.dispatch(msg["cmd"].get<std::string>(), args, [answer, id](Answer a) { answer(id, a); });
  return true;
}

}  // namespace zelvano
