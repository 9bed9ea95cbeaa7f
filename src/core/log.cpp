#include "core/log.hpp"

#include "core/url_opener.hpp"

namespace zelvano {

std::string loggable_url(std::string_view url) {
  auto scheme = url_scheme(url);
  if (!scheme) return "(an address without a scheme)";
  std::string_view rest = url.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return *scheme + ":…";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  for (unsigned char c : authority) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    host += ok ? static_cast<char>(c) : '?';
  }
  return *scheme + "://" + host + (rest.size() > authority.size() ? "/…" : "");
}

}  // namespace zelvano
