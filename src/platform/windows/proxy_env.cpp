#include "platform/windows/proxy_env.hpp"

#include <algorithm>
#include <cctype>

namespace zelvano {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto v = env(n);
    if (v && !trim(*v).empty()) return trim(*v);
  }
  return std::nullopt;
}

bool no_proxy_matches(const std::string& list, const std::string& host) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry =
        lower(trim(std::string_view(list).substr(start, comma == std::string::npos ? comma : comma - start)));
    start = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

Result<ProxyChoice> proxy_from_environment(const EnvLookup& env, std::string_view scheme, std::string_view host_in) {
  const std::string host = lower(host_in);
  std::optional<std::string> proxy =
      scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"}) : first_set(env, {"http_proxy", "HTTP_PROXY"});
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
  if (!proxy) return no_proxy ? ProxyChoice{ProxyChoice::kDirect, {}} : ProxyChoice{};
  if (no_proxy && no_proxy_matches(*no_proxy, host)) return ProxyChoice{ProxyChoice::kDirect, {}};

  std::string text = *proxy;
  auto sep = text.find("://");
  if (sep != std::string::npos) {
    std::string proxy_scheme = lower(text.substr(0, sep));
    if (proxy_scheme != "http")
      return fail("the proxy " + text.substr(0, sep + 3) + "… cannot be used on Windows (only http:// proxies are)");
    text.erase(0, sep + 3);
  }
  text = text.substr(0, text.find_first_of("/?#"));
  auto at = text.rfind('@');
  if (at != std::string::npos) return fail("a proxy address with a user name or password cannot be used on Windows");
  std::string name = text, port = "1080";  // libcurl's default proxy port
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos) return fail("the proxy address is not readable");
    name = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return fail("the proxy address is not readable");
      port = text.substr(close + 2);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
    name = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  bool port_ok = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit) &&
                 std::stol(port) >= 1 && std::stol(port) <= 65535;
  bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' || c == ':';
  });
  if (!port_ok || !name_ok) return fail("the proxy address is not readable");
  return ProxyChoice{ProxyChoice::kNamed, lower(name) + ":" + port};
}

}  // namespace zelvano
