// The *_PROXY variables as the Windows transport reads them (WinHTTP itself ignores them).
#include "platform/windows/proxy_env.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelvano {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyFromEnvironment, MapsTheVariablesForTheServiceOrigin) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* scheme;
    const char* host;
    const char* want;  // "system", "direct", a server "host:port", or "error: <part of the text>"
  } cases[] = {
      {"nothing_set", {}, "https", "zelvano.com", "system"},
      {"https_proxy", {{"HTTPS_PROXY", "http://proxy.corp:3128"}}, "https", "zelvano.com", "proxy.corp:3128"},
      {"lower_case_first",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
       "https",
       "zelvano.com",
       "low:1"},
      {"upper_case_alone", {{"HTTPS_PROXY", "UP.example:8080"}}, "https", "zelvano.com", "up.example:8080"},
      {"http_proxy_not_for_https", {{"HTTP_PROXY", "http://p:1"}}, "https", "zelvano.com", "system"},
      {"http_proxy_for_http", {{"http_proxy", "http://p:1"}}, "http", "localhost", "p:1"},
      {"all_proxy_fallback", {{"ALL_PROXY", "http://all:9"}}, "https", "zelvano.com", "all:9"},
      {"scheme_proxy_wins_over_all",
       {{"all_proxy", "http://all:9"}, {"https_proxy", "http://s:8"}},
       "https",
       "zelvano.com",
       "s:8"},
      {"default_port", {{"https_proxy", "http://proxy.corp"}}, "https", "zelvano.com", "proxy.corp:1080"},
      {"path_dropped", {{"https_proxy", "http://proxy.corp:3128/"}}, "https", "zelvano.com", "proxy.corp:3128"},
      {"ipv6_proxy", {{"https_proxy", "http://[::1]:3128"}}, "https", "zelvano.com", "[::1]:3128"},
      {"empty_value_is_unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:2"}}, "https", "zelvano.com", "up:2"},
      {"no_proxy_exact",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "zelvano.com"}},
       "https",
       "zelvano.com",
       "direct"},
      {"no_proxy_parent_domain",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", "other.org, .zelvano.com"}},
       "https",
       "api.zelvano.com",
       "direct"},
      {"no_proxy_not_a_suffix_match",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "elvano.com"}},
       "https",
       "zelvano.com",
       "p:1"},
      {"no_proxy_star", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https", "zelvano.com", "direct"},
      {"no_proxy_case", {{"https_proxy", "http://p:1"}, {"no_proxy", "ZELVANO.COM"}}, "https", "Zelvano.com", "direct"},
      {"no_proxy_without_proxy_is_direct", {{"no_proxy", "*"}}, "https", "zelvano.com", "direct"},
      {"socks_refused", {{"https_proxy", "socks5://p:1080"}}, "https", "zelvano.com", "error: cannot be used"},
      {"https_proxy_scheme_refused",
       {{"https_proxy", "https://p:443"}},
       "https",
       "zelvano.com",
       "error: only http:// proxies"},
      {"credentials_refused", {{"https_proxy", "http://u:pw@p:1"}}, "https", "zelvano.com", "error: user name"},
      {"bad_port", {{"https_proxy", "http://p:99999"}}, "https", "zelvano.com", "error: not readable"},
      {"bad_name", {{"https_proxy", "http://p q:1"}}, "https", "zelvano.com", "error: not readable"},
  };
  for (const auto& c : cases) {
    auto got = proxy_from_environment(env_of(c.env), c.scheme, c.host);
    std::string want = c.want;
    if (want.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().find(want.substr(7)), std::string::npos) << c.name << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    const ProxyChoice& p = *got;
    if (want == "system")
      EXPECT_EQ(p.kind, ProxyChoice::kSystem) << c.name;
    else if (want == "direct")
      EXPECT_EQ(p.kind, ProxyChoice::kDirect) << c.name;
    else {
      EXPECT_EQ(p.kind, ProxyChoice::kNamed) << c.name;
      EXPECT_EQ(p.server, want) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelvano
