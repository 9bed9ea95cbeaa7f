// What the window lets through: bridge callers, navigations and the addresses the open-URL command takes.
#include "core/commands.hpp"
#include "core/url_opener.hpp"
#include "core/window_rules.hpp"

#include <gtest/gtest.h>

namespace zelvano {
namespace {

constexpr const char* kApp = "zelvano://localhost";

TEST(WindowRules, OnlyTheAppsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"zelvano://localhost/index.html", true},
      {"zelvano://localhost/", true},
      {"zelvano://localhost", false},
      {"zelvano://localhost.evil/index.html", false},
      {"zelvano://localhostx/", false},
      {"https://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_app_origin(c.uri, kApp), c.ours) << c.uri;
}

TEST(WindowRules, NavigationsTheUserDidNotAskForAreRefused) {
  using V = NavigationVerdict;
  struct Case {
    const char* name;
    Navigation nav;
    NavigationVerdict verdict;
  } cases[] = {
      {"own_page_loads", {"zelvano://localhost/index.html"}, V::load},
      {"own_page_reload_by_script", {"zelvano://localhost/index.html", false, false, false}, V::load},
      {"own_page_in_a_new_window", {"zelvano://localhost/index.html", true, true, true}, V::refuse},
      {"link_clicked_to_the_web", {"https://zelvano.com/x", false, true, true}, V::hand_to_desktop},
      {"link_clicked_to_mail", {"mailto:destek@zelvano.com", false, true, true}, V::hand_to_desktop},
      {"new_window_link_clicked", {"https://zelvano.com/x", true, true, true}, V::hand_to_desktop},
      {"script_sets_location", {"https://evil.example/", false, false, false}, V::refuse},
      {"meta_refresh", {"https://evil.example/", false, false, false}, V::refuse},
      {"window_open_from_a_timer", {"https://evil.example/", true, false, false}, V::refuse},
      {"form_submitted_by_the_user", {"https://evil.example/collect", false, true, false}, V::refuse},
      {"link_to_javascript", {"javascript:alert(1)", false, true, true}, V::refuse},
      {"link_to_a_file", {"file:///etc/passwd", false, true, true}, V::refuse},
      {"link_to_a_lookalike_origin", {"zelvano://localhost.evil/index.html", false, true, true}, V::refuse},
      {"link_to_https_without_host", {"https:", false, true, true}, V::refuse},
      {"own_page_inside_a_frame", {"zelvano://localhost/index.html", false, false, false, false}, V::refuse},
      {"foreign_page_inside_a_frame", {"https://zelvano.com/", false, true, true, false}, V::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.nav, kApp), c.verdict) << c.name;
}

TEST(WindowRules, OnlyTheTopFrameOfOurPageReachesTheBridge) {
  const std::string key = new_bridge_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_NE(key, new_bridge_key());
  const std::string page = "zelvano://localhost/index.html";
  auto msg = [&](Json changes) {
    Json m = {{"cmd", "get_lang"}, {"args", nullptr}, {"key", key}, {"frames", 0}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_string() && v == "<drop>")
        m.erase(k);
      else
        m[k] = v;
    }
    return m;
  };
  struct Case {
    const char* name;
    std::string page;
    Json message;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"top_frame_of_our_page", page, msg(Json::object()), nullptr},
      {"subframe_without_the_key", page, msg({{"key", "<drop>"}}), "not allowed from this frame"},
      {"subframe_guessing_a_key", page, msg({{"key", std::string(32, '0')}}), "not allowed from this frame"},
      {"key_of_another_type", page, msg({{"key", 5}}), "not allowed from this frame"},
      {"while_a_frame_is_in_the_page", page, msg({{"frames", 1}}), "not allowed while the page holds a frame"},
      {"frame_count_missing", page, msg({{"frames", "<drop>"}}), "not allowed while the page holds a frame"},
      {"frame_count_not_a_number", page, msg({{"frames", "0"}}), "not allowed while the page holds a frame"},
      {"another_page", "https://evil.example/", msg(Json::object()), "not allowed from this page"},
      {"no_page", "", msg(Json::object()), "not allowed from this page"},
      {"not_an_object", page, Json::array(), "unreadable command message"},
      {"no_command", page, msg({{"cmd", "<drop>"}}), "unreadable command message"},
  };
  for (const auto& c : cases) {
    auto admitted = check_bridge_message(c.page, kApp, c.message, key);
    if (c.refusal) {
      ASSERT_FALSE(admitted) << c.name;
      EXPECT_EQ(admitted.error(), c.refusal) << c.name;
    } else {
      EXPECT_TRUE(admitted) << c.name << ": " << admitted.error();
    }
  }
  // A host that has no key yet lets nothing through.
  EXPECT_FALSE(check_bridge_message(page, kApp, msg({{"key", ""}}), ""));
}

TEST(WindowRules, OpenUrlTakesOnlyAddressesWithAHostAndOfASaneLength) {
  const std::string long_tail(kMaxOpenUrlBytes - std::string("https://zelvano.com/").size(), 'a');
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://zelvano.com/x", true},
      {"http://zelvano.com", true},
      {"https://[::1]:8443/", true},
      {"https://user@zelvano.com/", true},
      {"mailto:destek@zelvano.com", true},
      {"tel:+905551112233", true},
      {"https:", false},
      {"https:/", false},
      {"https://", false},
      {"http:///etc/passwd", false},
      {"https://:443/", false},
      {"https://user@/x", false},
      {"https://[]/", false},
      {"https:zelvano.com", false},
      {"https://zelvano.com/" + long_tail, true},
      {"https://zelvano.com/" + long_tail + "a", false},
      {"ftp://zelvano.com/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_open(c.url), c.allowed) << c.url.substr(0, 60) << " (" << c.url.size() << ")";

  HostState state(nullptr, "com.zelvano.clientarea");
  auto opened = open_url(state, "https:");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not allowed to open url https:");
}

}  // namespace
}  // namespace zelvano
