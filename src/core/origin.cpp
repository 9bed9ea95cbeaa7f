#include "core/origin.hpp"

#include <cctype>

namespace zelvano {

std::optional<std::string> url_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < sep; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority, port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : port)
    if (!std::isdigit(c)) return std::nullopt;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  std::string port_text(port);
  if (port_text.empty()) {
    if (scheme == "https") port_text = "443";
    if (scheme == "http") port_text = "80";
  }
  std::string out = scheme + "://";
  for (unsigned char c : host) out += static_cast<char>(std::tolower(c));
  if (!port_text.empty()) out += ":" + port_text;
  return out;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto oa = url_origin(a), ob = url_origin(b);
  return oa && ob && *oa == *ob;
}

}  // namespace zelvano
