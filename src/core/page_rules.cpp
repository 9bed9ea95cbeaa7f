#include "core/page_rules.hpp"

namespace zelvano {
ViewSettings view_settings(bool release_build) {
  ViewSettings s;
  s.dev_tools = !release_build;
  return s;
}

bool EngineRestarts::may_restart(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kPeriod) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() <= kAllowed;
}

std::optional<TaggedMessage> read_tagged_message(std::string_view message) {
  Json m = parse_or_null(message);
  if (!m.is_object()) return std::nullopt;
  auto id = m.find("id");
  auto text = m.find("message");
  if (id == m.end() || !id->is_number_unsigned() || text == m.end() || !text->is_string()) return std::nullopt;
  return TaggedMessage{*id, text->get<std::string>()};
}

std::string tagged_reply(const Json& id, const std::string& envelope) {
  return to_compact(Json{{"envelope", envelope}, {"id", id}});
}

namespace page_text {
extern const char kTaggedChannelScript[];
}  // namespace page_text

const std::string& tagged_channel_post_expression() {
  static const std::string expression = [] {
    std::string source(page_text::kTaggedChannelScript);
    while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
    return source + "(window.chrome && window.chrome.webview)";
  }();
  return expression;
}

std::string top_frame_only(const std::string& script) { return "if (window === window.top) {\n" + script + "}\n"; }

}  // namespace zelvano
