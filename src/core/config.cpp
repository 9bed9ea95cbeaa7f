#include "core/config.hpp"

#include "core/build_config.hpp"
#include "core/process_limits.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string_view>

namespace zelvano {

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

EnvLookup take_configuration_environment() {
  static constexpr std::array<std::string_view, 3> kNames = {"ZELVANO_SERVICE_ORIGIN", "ZELVANO_API_KEY",
                                                             "ZELVANO_CA_FILE"};
  auto values = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (std::string_view name : kNames)
    if (const char* v = std::getenv(name.data())) (*values)[std::string(name)] = v;
  remove_environment_variable("ZELVANO_API_KEY");
  EnvLookup live = process_environment();
  return [values, live](const char* name) -> std::optional<std::string> {
    if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return live(name);
    auto it = values->find(std::string_view(name));
    if (it == values->end()) return std::nullopt;
    return it->second;
  };
}

ConfigDefaults build_defaults() { return {ZELVANO_BUILD_ORIGIN, ZELVANO_BUILD_APP_ID, ZELVANO_BUILD_API_KEY}; }

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_loopback(const std::string& host) {
  static const std::regex v4(R"(127\.\d{1,3}\.\d{1,3}\.\d{1,3})");
  return host == "localhost" || host == "[::1]" || std::regex_match(host, v4);
}

}  // namespace

Result<OriginParts> parse_origin(const std::string& text) {
  static const std::regex shape(R"(([A-Za-z]+)://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:(\d{1,5}))?/?)");
  std::smatch m;
  if (!std::regex_match(text, m, shape))
    return fail("ZELVANO_SERVICE_ORIGIN must look like https://host[:port] with no path, got \"" + text + "\"");
  std::string scheme = lower(m[1].str()), host = lower(m[2].str());
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
    return fail("ZELVANO_SERVICE_ORIGIN has an invalid host name \"" + m[2].str() + "\"");
  if (m[4].matched) {
    long port = std::stol(m[4].str());
    if (port < 1 || port > 65535) return fail("ZELVANO_SERVICE_ORIGIN has an invalid port " + m[4].str());
  }
  if (scheme == "http" && !is_loopback(host))
    return fail("ZELVANO_SERVICE_ORIGIN must use https (http is only allowed for a loopback host)");
  if (scheme != "https" && scheme != "http")
    return fail("ZELVANO_SERVICE_ORIGIN must use https, got \"" + m[1].str() + "\"");
  std::string origin = scheme + "://" + host + (m[3].matched ? m[3].str() : "");
  std::string bare = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  return OriginParts{origin, bare};
}

bool valid_api_key(const std::string& key) {
  static const std::regex shape(R"([A-Za-z0-9]{3}_[a-z0-9]{40})");
  return std::regex_match(key, shape);
}

bool valid_app_id(const std::string& id) {
  static const std::regex shape(R"([A-Za-z0-9][A-Za-z0-9-]*(\.[A-Za-z0-9][A-Za-z0-9-]*)+)");
  return std::regex_match(id, shape);
}

Result<Config> load_config(const ConfigDefaults& defaults, const EnvLookup& env) {
  auto pick = [&](const char* name, const std::string& fallback) {
    auto v = env(name);
    return v && !v->empty() ? *v : fallback;
  };
  Config c;
  auto origin = parse_origin(pick("ZELVANO_SERVICE_ORIGIN", defaults.origin));
  if (!origin) return fail(origin.error());
  c.origin = origin->origin;
  c.host = origin->host;

  c.app_id = defaults.app_id;
  if (!valid_app_id(c.app_id))
    return fail("the application identifier \"" + c.app_id + "\" is not a reverse-domain name");

  c.api_key = pick("ZELVANO_API_KEY", defaults.api_key);
  if (c.api_key.empty()) return fail("no API key is configured (set ZELVANO_API_KEY when building or running)");
  if (!valid_api_key(c.api_key))
    return fail(
        "the configured API key is malformed (expected a 4-character prefix ending in '_' and 40 lower-case "
        "letters or digits)");

  c.ca_file = pick("ZELVANO_CA_FILE", "");
  return c;
}

}  // namespace zelvano
