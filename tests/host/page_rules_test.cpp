// What a window does with its page besides the bridge and the navigation rules: the view's settings and
// the tagged channel's message shapes (the WebView2 window runs them against a stand-in control too).
#include "core/page_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvano {
namespace {

TEST(ViewSettings, BrowserFacilitiesOffDeveloperToolsOnlyInDebugBuilds) {
  for (bool release : {true, false}) {
    ViewSettings s = view_settings(release);
    EXPECT_TRUE(s.scripts && s.web_messages && s.script_dialogs);
    EXPECT_FALSE(s.host_objects || s.default_context_menus || s.browser_accelerator_keys || s.status_bar ||
                 s.zoom_control || s.pinch_zoom || s.swipe_navigation || s.general_autofill || s.password_autosave);
    EXPECT_EQ(s.dev_tools, !release);
  }
}

TEST(EngineRestarts, ThreeEndsWithinAMinuteAreRestartedTheFourthIsNot) {
  using namespace std::chrono_literals;
  const auto t0 = EngineRestarts::Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // since t0
    std::vector<bool> restarted;
  } cases[] = {
      {"one end", {0ms}, {true}},
      {"four quick ends", {0ms, 10ms, 20ms, 30ms}, {true, true, true, false}},
      {"the fourth just inside the minute", {0ms, 1s, 2s, 59999ms}, {true, true, true, false}},
      // The first end has left the minute when the fourth comes: three within the minute remain.
      {"the fourth a minute after the first", {0ms, 1s, 2s, 60s}, {true, true, true, true}},
      {"ends spread out", {0ms, 30s, 61s, 92s, 123s, 154s}, {true, true, true, true, true, true}},
      // Once refused, an end right after is refused too (the window is gone by then in practice).
      {"five quick ends", {0ms, 1ms, 2ms, 3ms, 4ms}, {true, true, true, false, false}},
  };
  for (const auto& c : cases) {
    EngineRestarts restarts;
    std::vector<bool> got;
    for (auto at : c.ends) got.push_back(restarts.may_restart(t0 + at));
    EXPECT_EQ(got, c.restarted) << c.name;
  }
}

TEST(TaggedChannel, ReadsOnlyWellFormedTaggedMessages) {
  auto ok = read_tagged_message(R"({"id":7,"message":"{\"cmd\":\"get_lang\"}"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 7);
  EXPECT_EQ(ok->text, R"({"cmd":"get_lang"})");
  for (const char* bad : {"", "null", "[]", "\"text\"", R"({"message":"x"})", R"({"id":1})",
                          R"({"id":-1,"message":"x"})", R"({"id":1.5,"message":"x"})", R"({"id":"1","message":"x"})",
                          R"({"id":1,"message":{}})", R"({"id":1,"message":"x"} trailing)"})
    EXPECT_FALSE(read_tagged_message(bad)) << bad;
  EXPECT_EQ(tagged_reply(Json(7), R"({"ok":"tr"})"), R"({"envelope":"{\"ok\":\"tr\"}","id":7})");
}

TEST(TaggedChannel, ScriptsForAnEngineThatInjectsIntoFramesRunInTheTopDocumentOnly) {
  EXPECT_EQ(top_frame_only("window.x = 1;"), "if (window === window.top) {\nwindow.x = 1;}\n");
  const std::string& post = tagged_channel_post_expression();
  EXPECT_NE(post.find("(window.chrome && window.chrome.webview)"), std::string::npos);
  EXPECT_NE(post.find("function post(text)"), std::string::npos);
}

}  // namespace
}  // namespace zelvano
