#include "core/commands.hpp"
#include "core/url_opener.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zelvano {
namespace {

class RecordingOpener final : public UrlOpener {
 public:
  Result<void> open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back(url);
    if (refuse) return zelvano::fail("no handler");
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  bool refuse = false;
};

struct Table {
  Table() {
    state = std::make_shared<HostState>(std::make_shared<MemoryTokenStore>(), "com.zelvano.clientarea");
    // A folder that can never be created (its parent is a device), so no test run writes anything.
    state->settings_path = "/dev/null/zelvano/settings.json";
    opener = std::make_shared<RecordingOpener>();
    state->opener = opener;
    table = std::make_unique<CommandTable>(state, std::make_shared<TaskRunner>());
  }
  // Waits for the reply, wherever it comes from.
  Answer call(const std::string& name, const Json& args, std::thread::id* replied_on = nullptr) {
    std::promise<std::pair<Answer, std::thread::id>> p;
    auto f = p.get_future();
    table->dispatch(name, args, [&p](Answer a) { p.set_value({std::move(a), std::this_thread::get_id()}); });
    auto [answer, id] = f.get();
    if (replied_on) *replied_on = id;
    return answer;
  }
  std::shared_ptr<HostState> state;
  std::shared_ptr<RecordingOpener> opener;
  std::unique_ptr<CommandTable> table;
};

TEST(Commands, RefusesUnknownCommandsAndUnreadableArguments) {
  Table t;
  struct Case {
    const char* cmd;
    Json args;
    const char* text;
  } cases[] = {
      {"nope", nullptr, "command `nope` not found"},
      {"GET_LANG", nullptr, "command `GET_LANG` not found"},
      {"set_lang", nullptr, "invalid args `lang` for command `set_lang`: missing required argument"},
      {"set_lang", {{"lang", 1}}, "invalid args `lang` for command `set_lang`: expected a text"},
      {"set_lang", {{"lang", nullptr}}, "invalid args `lang` for command `set_lang`: expected a text"},
      {"set_lang", Json::array({"en"}), "invalid args for command `set_lang`: expected an object of named arguments"},
      {"api", {{"path", "licenses"}}, "invalid args `method` for command `api`: missing required argument"},
      {"api", {{"method", "GET"}, {"path", 5}}, "invalid args `path` for command `api`: expected a text"},
      {"open_url", Json::object(), "invalid args `url` for command `open_url`: missing required argument"},
      {"open_url", {{"url", "https://x"}, {"with", 3}}, "invalid args `with` for command `open_url`: expected a text"},
  };
  for (const auto& c : cases) {
    Answer a = t.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.value, c.text);
  }
  EXPECT_EQ(get_lang(*t.state), "tr");  // the refused set_lang calls changed nothing
  EXPECT_TRUE(t.opener->opened.empty());
}

TEST(Commands, LanguageCommandsAnswerInline) {
  Table t;
  std::thread::id on;
  EXPECT_EQ(t.call("set_lang", {{"lang", "en"}, {"extra", true}}, &on).value, nullptr);
  EXPECT_EQ(on, std::this_thread::get_id());
  Answer a = t.call("get_lang", nullptr, &on);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "en");
  EXPECT_EQ(on, std::this_thread::get_id());
  EXPECT_EQ(t.call("get_lang", Json::object()).value, "en");
}

TEST(Commands, OpenUrlAllowsOnlyFourSchemes) {
  Table t;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://zelvano.com/odeme?x=1", true},
      {"http://example.org", true},
      {"HTTPS://ZELVANO.COM", true},
      {"mailto:destek@zelvano.com", true},
      {"tel:+905551112233", true},
      {"ftp://zelvano.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zelvano.com", false},
      {"", false},
      {"https://x\n.com", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) {
    std::thread::id on;
    Answer a = t.call("open_url", {{"url", c.url}}, &on);
    EXPECT_EQ(a.ok, c.allowed) << c.url;
    if (c.allowed) {
      EXPECT_EQ(a.value, nullptr);
      EXPECT_NE(on, std::this_thread::get_id()) << "open-URL runs in the background";
    } else {
      EXPECT_EQ(a.value, std::string("Not allowed to open url ") + c.url);
    }
  }
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.allowed) expected.push_back(c.url);
  EXPECT_EQ(t.opener->opened, expected);
}

TEST(Commands, OpenUrlRefusesAChosenProgramAndReportsHandlerFailure) {
  Table t;
  Answer with = t.call("open_url", {{"url", "https://zelvano.com"}, {"with", "/bin/sh"}});
  EXPECT_FALSE(with.ok);
  EXPECT_TRUE(with.value.is_string());
  EXPECT_TRUE(t.opener->opened.empty());
  EXPECT_TRUE(t.call("open_url", {{"url", "https://zelvano.com"}, {"with", nullptr}}).ok);

  t.opener->refuse = true;
  Answer failed = t.call("open_url", {{"url", "https://zelvano.com"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no handler");
}

TEST(Commands, ServiceCommandsRunInTheBackground) {
  Table t;  // no token, so session_check needs no service
  std::thread::id on;
  Answer a = t.call("session_check", nullptr, &on);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_NE(on, std::this_thread::get_id());
}

}  // namespace
}  // namespace zelvano
