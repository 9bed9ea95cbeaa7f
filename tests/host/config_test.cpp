#include "core/config.hpp"
#include "core/setup.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelvano {
namespace {

const std::string kKey = "zdm_" + std::string(40, 'a');

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct OriginCase {
  const char* text;
  const char* origin;  // nullptr: refused
  const char* host;
};

TEST(Config, OriginShapes) {
  const OriginCase cases[] = {
      {"https://zelvano.com", "https://zelvano.com", "zelvano.com"},
      {"https://zelvano.com/", "https://zelvano.com", "zelvano.com"},
      {"HTTPS://Zelvano.COM:8443", "https://zelvano.com:8443", "zelvano.com"},
      {"https://127.0.0.1:4000", "https://127.0.0.1:4000", "127.0.0.1"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000", "127.0.0.1"},
      {"http://localhost:80", "http://localhost:80", "localhost"},
      {"https://[::1]:9", "https://[::1]:9", "::1"},
      {"http://zelvano.com", nullptr, nullptr},
      {"https://zelvano.com/api", nullptr, nullptr},
      {"https://zelvano.com?x", nullptr, nullptr},
      {"https://user@zelvano.com", nullptr, nullptr},
      {"ftp://zelvano.com", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"https://zel..vano.com", nullptr, nullptr},
      {"https://zelvano.com:0", nullptr, nullptr},
      {"https://zelvano.com:70000", nullptr, nullptr},
      {"zelvano.com", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_origin(c.text);
    if (!c.origin) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->origin, c.origin);
    EXPECT_EQ(r->host, c.host);
  }
}

TEST(Config, KeyShape) {
  EXPECT_TRUE(valid_api_key(kKey));
  EXPECT_TRUE(valid_api_key("Zv9_" + std::string(20, 'b') + std::string(20, '7')));
  EXPECT_FALSE(valid_api_key(""));
  EXPECT_FALSE(valid_api_key("zdm_" + std::string(39, 'a')));
  EXPECT_FALSE(valid_api_key("zdm_" + std::string(41, 'a')));
  EXPECT_FALSE(valid_api_key("zdm_" + std::string(39, 'a') + "A"));
  EXPECT_FALSE(valid_api_key("zdmx" + std::string(40, 'a')));
}

TEST(Config, EnvironmentOverridesBuildDefaults) {
  ConfigDefaults d{"https://zelvano.com", "com.zelvano.clientarea", ""};
  auto r = load_config(d, env_of({{"ZELVANO_SERVICE_ORIGIN", "https://127.0.0.1:9"},
                                  {"ZELVANO_API_KEY", kKey},
                                  {"ZELVANO_CA_FILE", "/tmp/ca.pem"}}));
  ASSERT_TRUE(r) << r.error();
  const auto& c = *r;
  EXPECT_EQ(c.origin, "https://127.0.0.1:9");
  EXPECT_EQ(c.api_key, kKey);
  EXPECT_EQ(c.ca_file, "/tmp/ca.pem");

  d.api_key = kKey;
  auto built = load_config(d, env_of({}));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->origin, "https://zelvano.com");
  EXPECT_EQ(built->host, "zelvano.com");
}

TEST(Config, FailuresExplainWithoutRevealingTheKey) {
  const std::string almost = "zdm_" + std::string(39, 'q') + "Q";
  struct Case {
    ConfigDefaults d;
    std::map<std::string, std::string> env;
    const char* mentions;
  } cases[] = {
      {{"https://zelvano.com", "com.zelvano.clientarea", ""}, {}, "no API key"},
      {{"https://zelvano.com", "com.zelvano.clientarea", ""}, {{"ZELVANO_API_KEY", almost}}, "malformed"},
      {{"https://zelvano.com", "com.zelvano.clientarea", almost}, {}, "malformed"},
      {{"https://zelvano.com", "../evil", kKey}, {}, "identifier"},
      {{"https://zelvano.com", "com.zelvano.clientarea", kKey}, {{"ZELVANO_SERVICE_ORIGIN", "http://x.com"}}, "https"},
  };
  for (const auto& c : cases) {
    auto r = load_config(c.d, env_of(c.env));
    ASSERT_FALSE(r) << c.mentions;
    const auto& text = r.error();
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(39, 'q')), std::string::npos) << text;
    EXPECT_NE(setup_failure_text(text).find("Failed to setup app: error encountered during setup hook: "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zelvano
