#include "core/commands.hpp"
#include "core/url_opener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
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

// A service that answers only once the test lets it: a call into it keeps its worker busy until then.
class GatedService final : public HttpClient {
 public:
  HttpResponse perform(const HttpRequest& request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    urls_.push_back(request.url);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    HttpResponse response;
    response.received = response.body_complete = true;
    response.status = 200;
    response.body = R"({"data":"fine"})";
    return response;
  }
  void wait_for_calls(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return urls_.size() >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
  bool open_ = false;
};

// A thread starter that lets the system start `allowed` threads and then refuses, as under a process limit.
ThreadStarter starter_allowing(int allowed) {
  auto left = std::make_shared<std::atomic<int>>(allowed);
  return [left, real = system_thread_starter()](std::function<void()> body) {
    return left->fetch_sub(1) > 0 && real(std::move(body));
  };
}

TEST(Commands, BackgroundCommandsThatGetNoThreadFailAlone) {
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  const Json kNoThread = {{"code", "NETWORK"}, {"status", 0}, {"message", kNoThreadText}, {"errors", nullptr}};
  const Json kGet = {{"method", "GET"}, {"path", "x"}};
  const std::string kUrl = "https://zelvano.com/", kFtp = "ftp://zelvano.com/";
  const std::string kUrlNotOpened = "could not open " + kUrl + ": " + kNoThreadText;
  const std::string kFtpRefused = "Not allowed to open url " + kFtp;
  struct Case {
    const char* name;
    std::size_t budget;   // workers the runner may keep
    int threads;          // threads the system starts before it refuses
    bool busy_call;       // one call keeps the only worker busy while the command is given
    const char* command;  // with a session token held
    Json args;
    bool ok;
    Json answer;
    bool waits;  // answered only once the busy call has ended
  } cases[] = {
      {"api, the runner's budget spent", 1, 9, true, "api", kGet, false, kNoThread, false},
      {"api, the system refuses a thread", kUnbounded, 1, true, "api", kGet, false, kNoThread, false},
      {"api, no thread at all", kUnbounded, 0, false, "api", kGet, false, kNoThread, false},
      {"session_check", kUnbounded, 1, true, "session_check", nullptr, false, kNoThread, false},
      {"open_url", 1, 9, true, kOpenUrlCommand, {{"url", kUrl}}, false, kUrlNotOpened, false},
      // A refused address is refused as ever, busy or not.
      {"open_url, a refused address", 1, 9, true, kOpenUrlCommand, {{"url", kFtp}}, false, kFtpRefused, false},
      // A sign-out cannot fail: it waits for the busy worker, tells the service, forgets the token.
      {"logout waits for a worker", kUnbounded, 1, true, "logout", nullptr, true, nullptr, true},
      // With no thread at all the service cannot be told; the token is forgotten all the same.
      {"logout, no thread at all", kUnbounded, 0, false, "logout", nullptr, true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<MemoryTokenStore>();
    auto state = std::make_shared<HostState>(store, "com.zelvano.clientarea");
    state->api_base = "https://zelvano.test/api/v1";
    state->api_key = "zdm_" + std::string(40, 'a');
    state->settings_path = "/dev/null/zelvano/settings.json";
    state->opener = std::make_shared<RecordingOpener>();
    auto service = std::make_shared<GatedService>();
    state->http = service;
    state->token.update("tok");
    auto table =
        std::make_unique<CommandTable>(state, std::make_shared<TaskRunner>(c.budget, starter_allowing(c.threads)));

    std::promise<Answer> busy_answer;
    if (c.busy_call) {
      table->dispatch("api", {{"method", "GET"}, {"path", "busy"}}, [&](Answer a) { busy_answer.set_value(a); });
      service->wait_for_calls(1);
    }
    std::promise<Answer> answer;
    auto answered = answer.get_future();
    std::atomic<int> replies{0};
    table->dispatch(c.command, c.args, [&](Answer a) {
      if (++replies == 1) answer.set_value(std::move(a));
    });
    if (!c.waits) {
      // Refused on the spot, before anything else has ended.
      ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      Answer a = answered.get();
      EXPECT_EQ(a.ok, c.ok);
      EXPECT_EQ(a.value, c.answer);
    } else {
      EXPECT_NE(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    service->open();
    if (c.busy_call) {
      // The call already running is untouched.
      Answer busy = busy_answer.get_future().get();
      EXPECT_TRUE(busy.ok);
      EXPECT_EQ(busy.value, "fine");
    }
    if (c.waits) {
      Answer a = answered.get();
      EXPECT_EQ(a.ok, c.ok);
      EXPECT_EQ(a.value, c.answer);
    }
    // The runner runs whatever it still holds before it ends: a refused call left behind would run now.
    table.reset();
    EXPECT_EQ(replies.load(), 1);
    const bool signed_out = std::string(c.command) == "logout";
    EXPECT_EQ(state->token.snapshot().has_value(), !signed_out);
    // Only the busy call and a sign-out that got its worker reached the service.
    std::vector<std::string> expected;
    if (c.busy_call) expected.push_back("https://zelvano.test/api/v1/busy");
    if (signed_out && c.waits) expected.push_back("https://zelvano.test/api/v1/auth/logout");
    EXPECT_EQ(service->urls(), expected);
  }
}

}  // namespace
}  // namespace zelvano
