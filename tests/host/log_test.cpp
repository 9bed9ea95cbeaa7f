#include "core/log.hpp"

#include <gtest/gtest.h>

namespace zelvano::test {
namespace {

TEST(LoggableUrl, KeepsSchemeAndHostOnly) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://zelvano.com", "https://zelvano.com"},
      {"https://user:pw-Secret@zelvano.com/reset/tok-Secret?token=q-Secret#f-Secret", "https://zelvano.com/…"},
      {"HTTP://Zelvano.com:8443?x=1", "http://Zelvano.com:8443/…"},
      {"http://[::1]:8080/p", "http://[::1]:8080/…"},
      {"https://evil.example\\@zelvano.com/", "https://evil.example/…"},
      {"https://a%40b:c@host.example/", "https://host.example/…"},
      {"https://ho st<b>/x", "https://ho?st?b?/…"},
      {"javascript:alert('Secret')", "javascript:…"},
      {"mailto:destek@zelvano.com?body=Secret", "mailto:…"},
      {"file:///etc/shadow", "file:///…"},
      {"no scheme Secret", "(an address without a scheme)"},
      {"", "(an address without a scheme)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loggable_url(c.url), c.shown) << c.url;
    EXPECT_EQ(loggable_url(c.url).find("Secret"), std::string::npos) << c.url;
  }
}

}  // namespace
}  // namespace zelvano::test
