#pragma once
// WinHTTP ignores the *_PROXY variables that libcurl honours on Linux: this maps them, for the one
// service origin the client talks to, onto the choice WinHTTP takes. Pure, so it is tested as a table.
#include "core/config.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>
#include "core/result.hpp"

#include <variant>

namespace zelvano {

struct ProxyChoice {
  enum Kind { kSystem, kDirect, kNamed } kind = kSystem;
  std::string server;  // "host:port" for kNamed
};

// Like libcurl: HTTPS_PROXY (https) or HTTP_PROXY (http), then ALL_PROXY, lower case before upper case;
// NO_PROXY ("*", or comma-separated names matching the host or a parent domain) makes it direct; no
// variable at all leaves the system's proxy settings in charge. An empty value counts as unset.
// Fails with a readable text for a proxy WinHTTP cannot use (SOCKS, a bad address).
Result<ProxyChoice> proxy_from_environment(const EnvLookup& env, std::string_view scheme, std::string_view host);

}  // namespace zelvano
