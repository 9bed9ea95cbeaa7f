#pragma once
// Deployment configuration: build-time defaults with run-time overrides from the environment.
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zelvano {

struct Config {
  std::string origin;  // https://host[:port], no trailing slash
  std::string host;    // the origin's host name, for the page
  std::string app_id;
  std::string api_key;  // never printed, logged or put in an error text
  std::string ca_file;  // extra PEM bundle trusted besides the system roots; empty when none
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();
// The start-up's one reading of the environment, on every platform and before anything is started: the
// configuration variables as they are now, with the API key then removed from the process's environment,
// so that no program the process starts later (the web engine's processes, a URL handler) inherits it.
// Other names are looked up live (the proxy variables, for one).
EnvLookup take_configuration_environment();

struct ConfigDefaults {
  std::string origin, app_id, api_key;
};
ConfigDefaults build_defaults();

struct OriginParts {
  std::string origin, host;
};
// Accepts https://host[:port] (a trailing slash is tolerated); http:// only for a loopback host.
Result<OriginParts> parse_origin(const std::string& text);

bool valid_api_key(const std::string& key);
bool valid_app_id(const std::string& id);

// The error text never repeats the key.
Result<Config> load_config(const ConfigDefaults& defaults, const EnvLookup& env);

}  // namespace zelvano
