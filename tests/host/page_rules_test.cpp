// What a window does with its page besides the bridge and the navigation rules: the view's settings and
// the tagged channel's message shapes (the WebView2 window runs them against a stand-in control too).
#include "core/page_rules.hpp"

#include <gtest/gtest.h>

namespace zelvano {
namespace {

TEST(ViewSettings, BrowserFacilitiesOffDeveloperToolsOnlyInDebugBuilds) {
  for (bool release : {true, false}) {
    ViewSettings s = view_settings(release);
    EXPECT_TRUE(s.scripts && s.web_messages && s.script_dialogs);
    EXPECT_FALSE(s.host_objects || s.default_context_menus || s.browser_accelerator_keys || s.status_bar ||
                 s.zoom_control);
    EXPECT_EQ(s.dev_tools, !release);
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
