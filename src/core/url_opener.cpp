#include "core/url_opener.hpp"

#include <cctype>

namespace zelvano {

std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

namespace {

// After "http:" or "https:": "//", then a host that is not empty (user information and a port aside).
bool has_host(std::string_view rest) {
  if (!rest.starts_with("//")) return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.rfind(':'));
  return !authority.empty() && authority != "[]";
}

}  // namespace

bool may_open(std::string_view url) {
  if (url.size() > kMaxOpenUrlBytes) return false;
  // Control characters never belong in an address handed to another program.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  auto scheme = url_scheme(url);
  if (!scheme) return false;
  if (*scheme == "http" || *scheme == "https") return has_host(url.substr(scheme->size() + 1));
  return *scheme == "mailto" || *scheme == "tel";
}

}  // namespace zelvano
