#pragma once
// Request URLs for paths the page may send, and redirect targets for Locations the service may send,
// shared by every URL parser the host is built with (libcurl's URL API, and the plain RFC 3986 one of
// the WinHTTP build): both must agree.
#include "core/service_call.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace zelvano::test {

struct RequestUrlCase {
  const char* name;
  const char* base;
  const char* path;
  const char* get_params;  // JSON text, nullptr for none
  const char* url;
};

inline constexpr const char* kBase = "https://zelvano.com/api/v1";

inline const RequestUrlCase kRequestUrlCases[] = {
    {"plain", kBase, "licenses", nullptr, "https://zelvano.com/api/v1/licenses"},
    {"empty", kBase, "", nullptr, "https://zelvano.com/api/v1/"},
    {"leading_slashes", kBase, "//evil.com/x", nullptr, "https://zelvano.com/api/v1/evil.com/x"},
    {"params", kBase, "licenses", R"({"limit":500,"q":"a b"})", "https://zelvano.com/api/v1/licenses?limit=500&q=a+b"},
    {"dot_segments", kBase, "tickets/./5/../6", nullptr, "https://zelvano.com/api/v1/tickets/6"},
    {"climbs_out", kBase, "../../x", nullptr, "https://zelvano.com/x"},
    {"climbs_past_root", kBase, "../../../../", nullptr, "https://zelvano.com/"},
    {"lone_dot_dot", kBase, "..", nullptr, "https://zelvano.com/api/"},
    {"lone_dot", kBase, ".", nullptr, "https://zelvano.com/api/v1/"},
    {"trailing_dot_dot", kBase, "a/b/..", nullptr, "https://zelvano.com/api/v1/a/"},
    {"dot_then_dot_dot", kBase, "a/./../b", nullptr, "https://zelvano.com/api/v1/b"},
    {"empty_segment_kept", kBase, "a//b/../c", nullptr, "https://zelvano.com/api/v1/a//c"},
    {"dot_dot_before_empty_segment", kBase, "..//evil.com", nullptr, "https://zelvano.com/api//evil.com"},
    {"dots_inside_names", kBase, ".a/..b/c./...", nullptr, "https://zelvano.com/api/v1/.a/..b/c./..."},
    {"encoded_dots_are_names", kBase, "a/%2e%2e/b/.%2E/c", nullptr, "https://zelvano.com/api/v1/a/%2e%2e/b/.%2E/c"},
    {"query_not_resolved", kBase, "a/.?x=../y", nullptr, "https://zelvano.com/api/v1/a/?x=../y"},
    {"second_question_mark", kBase, "x?a?b", nullptr, "https://zelvano.com/api/v1/x?a?b"},
    {"path_query_then_params", kBase, "licenses?page=2", R"({"limit":8})",
     "https://zelvano.com/api/v1/licenses?page=2&limit=8"},
    {"empty_query", kBase, "licenses?", nullptr, "https://zelvano.com/api/v1/licenses"},
    {"escapes_kept", kBase, "x%41/%zz?q=%C3%A7", nullptr, "https://zelvano.com/api/v1/x%41/%zz?q=%C3%A7"},
    {"space_and_unicode", kBase, "a b/ş", nullptr, "https://zelvano.com/api/v1/a%20b/%C5%9F"},
    {"invalid_utf8_byte", kBase, "x\xff", nullptr, "https://zelvano.com/api/v1/x%FF"},
    {"quote_in_query", kBase, "x?q=it's \"y\"", nullptr, "https://zelvano.com/api/v1/x?q=it%27s%20%22y%22"},
    {"backslash_in_path_only", kBase, "a\\b?c\\d", nullptr, "https://zelvano.com/api/v1/a/b?c\\d"},
    {"fragment_dropped", kBase, "news#top?x", nullptr, "https://zelvano.com/api/v1/news"},
    {"tabs_and_breaks_dropped", kBase, "lic\tens\r\nes", nullptr, "https://zelvano.com/api/v1/licenses"},
    {"other_characters", kBase, "a:b@c|d^[e]!$&'()*+,;=", nullptr, "https://zelvano.com/api/v1/a:b@c|d^[e]!$&'()*+,;="},
    {"loopback_with_port", "http://127.0.0.1:4000/api/v1", "../x", nullptr, "http://127.0.0.1:4000/api/x"},
    {"ipv6_host", "https://[::1]:9/api/v1", "x/../y", nullptr, "https://[::1]:9/api/v1/y"},
};

inline void expect_request_urls() {
  for (const auto& c : kRequestUrlCases) {
    Json params = c.get_params ? Json::parse(c.get_params) : Json();
    auto url = build_request_url(c.base, c.path, c.get_params ? &params : nullptr);
    ASSERT_TRUE(url) << c.name;
    EXPECT_EQ(*url, c.url) << c.name;
  }
}

// URLs as the transport reads them; the rebuilt URL parses back to the same parts.
inline const std::pair<const char*, const char*> kParseUrlCases[] = {
    {"https://zelvano.com/api/v1", "https://zelvano.com/api/v1"},
    {"HTTPS://Zelvano.COM:443/a/../b?q#f", "https://zelvano.com/b?q"},
    {"http://127.0.0.1:80/x?", "http://127.0.0.1/x?"},
    {"https://[::1]:65535", "https://[::1]:65535/"},
    {"https://h_1.example~x:08443/%zz?%41", "https://h_1.example~x:8443/%zz?%41"},
    {"https:/%8C//zel/x", nullptr},  // libcurl read "%8C" as a host and decoded it into a byte
    {"https:zelvano.com/x", nullptr},
    {"https://%6c%6f/", nullptr},
    {"https://zelvano.com:0/", nullptr},
    {"https://zelvano.com:99999/", nullptr},
    {"https://u@zelvano.com/", nullptr},
    {"https://zelvano.com/a b", nullptr},
    {"https://zelvano.com/\xc3\xa7", nullptr},
    {"ftp://zelvano.com/x", nullptr},
    {"zelvano.com/x", nullptr},
    // Hosts libcurl would rewrite and RFC 3986 keep: neither build takes them.
    {"https://127.0.0.1/", "https://127.0.0.1/"},
    {"https://8/", nullptr},
    {"https://127.1/", nullptr},
    {"https://0x7f.0.0.1/", nullptr},
    {"https://127.000.0.1/", nullptr},
    {"https://1.2.3.4./", nullptr},
    {"https://[1:0:0:1::1]/", "https://[1:0:0:1::1]/"},
    {"https://[::0001]/", nullptr},
    {"https://[0:0::1]/", nullptr},
    {"https://[::ffff:1.2.3.4]/", nullptr},
    {"https://[a:]/", nullptr},
};

inline void expect_parsed_urls() {
  for (const auto& [text, url] : kParseUrlCases) {
    auto parts = parse_url(text);
    if (!url) {
      EXPECT_FALSE(parts) << text << ": " << (parts ? parts->url() : "");
      continue;
    }
    ASSERT_TRUE(parts) << text << ": " << parts.error();
    EXPECT_EQ(parts->url(), url) << text;
    auto again = parse_url(parts->url());
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *parts) << text;
  }
}

struct RedirectTargetCase {
  const char* name;
  const char* location;
  const char* url;  // the URL followed; nullptr: refused
};

inline constexpr const char* kAnswered = "https://zelvano.com/api/v1/start?x=1";

inline const RedirectTargetCase kRedirectTargetCases[] = {
    {"empty_is_the_same_address", "", "https://zelvano.com/api/v1/start?x=1"},
    {"fragment_only_is_the_same_address", "#part", "https://zelvano.com/api/v1/start?x=1"},
    {"white_space_around", " \t/x \r", "https://zelvano.com/x"},
    {"query_only", "?y=2", "https://zelvano.com/api/v1/start?y=2"},
    {"empty_query", "/x?", "https://zelvano.com/x?"},
    {"sibling", "landed", "https://zelvano.com/api/v1/landed"},
    {"climbs_out", "../../x", "https://zelvano.com/x"},
    {"dot_segments", "/a/./b/../c", "https://zelvano.com/a/c"},
    {"protocol_relative", "//zelvano.com/x", "https://zelvano.com/x"},
    {"capitals_and_default_port", "HTTPS://ZELVANO.com:443/x", "https://zelvano.com/x"},
    {"port_with_leading_zero", "https://zelvano.com:0443/x", "https://zelvano.com/x"},
    {"empty_port", "https://zelvano.com:/x", "https://zelvano.com/x"},
    {"no_path", "https://zelvano.com", "https://zelvano.com/"},
    {"query_without_path", "https://zelvano.com?q", "https://zelvano.com/?q"},
    {"other_host_and_port", "https://other.example:8443/x?q#f", "https://other.example:8443/x?q"},
    {"plain_http", "http://zelvano.com/x", "http://zelvano.com/x"},
    {"ipv6", "https://[::1]:9/x", "https://[::1]:9/x"},
    {"non_ascii_as_utf8_escapes", "/ç/ş?q=ü", "https://zelvano.com/%C3%A7/%C5%9F?q=%C3%BC"},
    {"invalid_utf8_byte", "/x\xff", "https://zelvano.com/x%FF"},
    {"spaces_after_the_host", "/a b?c d", "https://zelvano.com/a%20b?c%20d"},
    {"quotes_and_angles", "/\"<>?'\"", "https://zelvano.com/%22%3C%3E?%27%22"},
    {"escapes_kept", "/%7e%2F?%41+b", "https://zelvano.com/%7e%2F?%41+b"},
    {"backslash_in_query_kept", "/x?a\\b", "https://zelvano.com/x?a\\b"},
    {"empty_segment_after_a_dot", ".//x", "https://zelvano.com/api/v1//x"},
    // Refused: read differently by different parsers, or naming what no service address names.
    {"backslash_then_login", "https://zelvano.com\\@other.example/x", nullptr},
    {"backslashes_for_slashes", "\\\\other.example/x", nullptr},
    {"backslash_in_path", "/a\\b", nullptr},
    {"login", "https://u@zelvano.com/x", nullptr},
    {"login_and_password", "https://u:p@zelvano.com/x", nullptr},
    {"empty_login", "https://@zelvano.com/x", nullptr},
    {"space_in_host", "https://zelvano .com/x", nullptr},
    {"space_before_path", "https://zelvano.com /x", nullptr},
    {"space_in_protocol_relative_host", "//zelvano.com x/", nullptr},
    {"control_character_in_host", "https://zel\x01vano.com/", nullptr},
    {"control_character_in_path", "/x\x7f", nullptr},
    {"line_break_inside", "/x\ny", nullptr},
    {"scheme_and_one_slash", "https:/zelvano.com/x", nullptr},
    {"scheme_and_no_slash", "https:zelvano.com/x", nullptr},
    {"scheme_and_three_slashes", "https:///zelvano.com/x", nullptr},
    {"three_slashes", "///zelvano.com/x", nullptr},
    {"two_slashes_alone", "//", nullptr},
    {"scheme_and_slashes_alone", "https://", nullptr},
    {"port_zero", "https://zelvano.com:0/x", nullptr},
    {"port_too_large", "https://zelvano.com:65536/x", nullptr},
    {"port_not_a_number", "https://zelvano.com:x/", nullptr},
    {"other_scheme", "ftp://zelvano.com/x", nullptr},
    {"script", "javascript:alert(1)", nullptr},
    {"host_taken_for_a_scheme", "zelvano.com:443/x", nullptr},
    {"colon_in_first_segment", "a:b/c", nullptr},
    {"ipv4_shorthand", "https://127.1/x", nullptr},
    {"escape_in_host", "https://zelvan%6f.com/x", nullptr},
    {"ipv6_zone", "https://[::1%25eth0]/x", nullptr},
    {"non_ascii_host", "https://zelvanö.com/x", nullptr},
    {"bad_ipv6", "https://[::1/x", nullptr},
};

inline void expect_redirect_targets() {
  for (const auto& c : kRedirectTargetCases) {
    auto target = redirect_target(kAnswered, c.location);
    if (!c.url) {
      EXPECT_FALSE(target) << c.name << ": " << (target ? target->url() : "");
      continue;
    }
    ASSERT_TRUE(target) << c.name << ": " << target.error();
    EXPECT_EQ(target->url(), c.url) << c.name;
    // What is sent is what was checked: the URL parses back to the same parts.
    auto again = parse_url(target->url());
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *target) << c.name;
  }
}

}  // namespace zelvano::test
