#include "core/window_rules.hpp"

#include "core/url_opener.hpp"

#include <random>

namespace zelvano {

bool on_app_origin(std::string_view uri, std::string_view app_origin) {
  return uri.size() > app_origin.size() && uri.starts_with(app_origin) && uri[app_origin.size()] == '/';
}

std::string new_bridge_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key += kHex[random() % 16];
  return key;
}

Result<void> check_bridge_message(std::string_view page_uri, std::string_view app_origin, const Json& message,
                                  std::string_view key) {
  if (!on_app_origin(page_uri, app_origin)) return fail("not allowed from this page");
  if (!message.is_object()) return fail("unreadable command message");
  auto k = message.find("key");
  if (key.empty() || k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
    return fail("not allowed from this frame");
  auto frames = message.find("frames");
  if (frames == message.end() || !frames->is_number_integer() || frames->get<long long>() != 0)
    return fail("not allowed while the page holds a frame");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("unreadable command message");
  return {};
}

NavigationVerdict decide_navigation(const Navigation& nav, std::string_view app_origin) {
  if (!nav.main_frame) return NavigationVerdict::refuse;
  if (on_app_origin(nav.uri, app_origin)) return nav.new_window ? NavigationVerdict::refuse : NavigationVerdict::load;
  if (nav.user_gesture && nav.link_click && may_open(nav.uri)) return NavigationVerdict::hand_to_desktop;
  return NavigationVerdict::refuse;
}

}  // namespace zelvano
