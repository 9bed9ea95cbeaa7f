#include "core/bridge.hpp"
#include "core/embedded_files.hpp"
#include "core/served_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zelvano {
namespace {

constexpr const char* kOrigin = "zelvano://localhost";
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// A message as the page's bridge script writes it: the call, the run's key, the frame count.
std::string from_page(Json call, Json key = kKey, Json frames = 0) {
  call["key"] = std::move(key);
  call["frames"] = std::move(frames);
  return call.dump();
}

// The UI thread of these tests is the test's own thread: posted tasks wait until the test runs them.
class QueuedPoster final : public UiThreadPoster {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    arrived_.notify_all();
  }
  // Runs one posted task, waiting for it up to a few seconds; false when none came.
  bool run_one() {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }
  size_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

struct Answered {
  std::vector<std::string> envelopes;
  std::vector<std::thread::id> threads;
};

class RecordingChannel final : public PageChannel {
 public:
  explicit RecordingChannel(Answered& into) : into_(into) {}
  void answer(const std::string& envelope) override {
    into_.envelopes.push_back(envelope);
    into_.threads.push_back(std::this_thread::get_id());
  }

 private:
  Answered& into_;
};

struct BridgeFixture {
  BridgeFixture() {
    state = std::make_shared<HostState>(std::make_shared<MemoryTokenStore>(), "com.zelvano.clientarea");
    state->settings_path = "/dev/null/zelvano/settings.json";  // never writable: no test writes a file
    bridge = std::make_unique<Bridge>(kOrigin, kKey, poster);
    bridge->serve(std::make_shared<CommandTable>(state, std::make_shared<TaskRunner>()));
  }
  void send(const std::string& text, std::string_view page = "zelvano://localhost/index.html", bool top = true) {
    bridge->receive({page, top}, text, std::make_unique<RecordingChannel>(answered));
  }
  std::shared_ptr<QueuedPoster> poster = std::make_shared<QueuedPoster>();
  std::shared_ptr<HostState> state;
  std::unique_ptr<Bridge> bridge;
  Answered answered;
};

TEST(Bridge, SendersOutsideTheTopFrameOfOurPageAreRefused) {
  struct Case {
    const char* page;
    bool top;
    bool allowed;
  } cases[] = {
      {"zelvano://localhost/index.html", true, true},
      {"zelvano://localhost/", true, true},
      {"zelvano://localhost/index.html", false, false},
      {"zelvano://localhost", true, false},
      {"zelvano://localhost.evil/index.html", true, false},
      {"zelvano://localhost:8080/index.html", true, false},
      {"https://localhost/index.html", true, false},
      {"about:blank", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    BridgeFixture f;
    f.send(from_page({{"cmd", "get_lang"}}), c.page, c.top);
    ASSERT_EQ(f.answered.envelopes.size(), 1u) << c.page;
    const char* refusal =
        c.top ? R"({"error":"not allowed from this page"})" : R"({"error":"not allowed from this frame"})";
    EXPECT_EQ(f.answered.envelopes[0], c.allowed ? R"({"ok":"tr"})" : refusal) << c.page << " top=" << c.top;
  }
}

TEST(Bridge, UnreadableMessagesForeignCallersAndUnknownCommandsAreRefusedWithText) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::pair<std::string, const char*> cases[] = {
      {"", R"({"error":"unreadable command message"})"},
      {"not json", R"({"error":"unreadable command message"})"},
      {"null", R"({"error":"unreadable command message"})"},
      {R"(["get_lang"])", R"({"error":"unreadable command message"})"},
      {from_page({{"cmd", "get_lang"}}) + " trailing", R"({"error":"unreadable command message"})"},
      {from_page({{"args", Json::object()}}), R"({"error":"unreadable command message"})"},
      {from_page({{"cmd", 5}}), R"({"error":"unreadable command message"})"},
      {from_page({{"cmd", "get_lang"}, {"args", {{"x", Json::parse(deep)}}}}),
       R"({"error":"unreadable command message: nested deeper than 512 levels"})"},
      // A subframe's script can post to the handler, but it never saw the key.
      {R"({"cmd":"get_lang","frames":0})", R"({"error":"not allowed from this frame"})"},
      {from_page({{"cmd", "get_lang"}}, "0123456789abcdef0123456789abcdeF"),
       R"({"error":"not allowed from this frame"})"},
      {from_page({{"cmd", "get_lang"}}, 5), R"({"error":"not allowed from this frame"})"},
      {from_page({{"cmd", "get_lang"}}, kKey, 1), R"({"error":"not allowed while the page holds a frame"})"},
      {from_page({{"cmd", "get_lang"}}, kKey, nullptr), R"({"error":"not allowed while the page holds a frame"})"},
      {from_page({{"cmd", "nope"}, {"args", nullptr}}), R"({"error":"command `nope` not found"})"},
      {from_page({{"cmd", "set_lang"}, {"args", {{"lang", 1}}}}),
       R"({"error":"invalid args `lang` for command `set_lang`: expected a text"})"},
      {from_page({{"cmd", "set_lang"}, {"args", {{"lang", "en"}}}}), R"({"ok":null})"},
      {from_page({{"cmd", "get_lang"}, {"args", nullptr}}), R"({"ok":"en"})"},  // after the set above
  };
  BridgeFixture f;
  for (const auto& [text, envelope] : cases) {
    f.answered.envelopes.clear();
    f.send(text);
    ASSERT_EQ(f.answered.envelopes.size(), 1u) << text.substr(0, 120);
    EXPECT_EQ(f.answered.envelopes[0], envelope) << text.substr(0, 120);
  }
  EXPECT_EQ(f.poster->waiting(), 0u) << "immediate answers never go through the poster";
}

TEST(Bridge, NothingIsDispatchedBeforeSetupServesTheTable) {
  auto poster = std::make_shared<QueuedPoster>();
  Bridge bridge(kOrigin, kKey, poster);
  Answered answered;
  bridge.receive({"zelvano://localhost/index.html", true}, from_page({{"cmd", "get_lang"}}),
                 std::make_unique<RecordingChannel>(answered));
  EXPECT_EQ(answered.envelopes, std::vector<std::string>{R"({"error":"the host is not ready"})"});
}

TEST(Bridge, BackgroundAnswersArriveOnTheUiThreadThroughThePoster) {
  BridgeFixture f;
  f.state->opener = nullptr;
  f.send(from_page({{"cmd", "session_check"}}));
  f.send(from_page({{"cmd", "open_url"}, {"args", {{"url", "ftp://x"}}}}));
  EXPECT_TRUE(f.answered.envelopes.empty()) << "a background command does not answer inside receive";
  ASSERT_TRUE(f.poster->run_one());
  ASSERT_TRUE(f.poster->run_one());
  ASSERT_EQ(f.answered.envelopes.size(), 2u);
  std::sort(f.answered.envelopes.begin(), f.answered.envelopes.end());
  EXPECT_EQ(f.answered.envelopes,
            (std::vector<std::string>{R"({"error":"Not allowed to open url ftp://x"})", R"({"ok":null})"}));
  for (auto id : f.answered.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Bridge, EnvelopesCarryResultsAndErrorValuesAsJson) {
  EXPECT_EQ(answer_envelope({true, nullptr}), R"({"ok":null})");
  EXPECT_EQ(answer_envelope({true, Json{{"b", 1}, {"a", "x"}}}), R"({"ok":{"a":"x","b":1}})");
  EXPECT_EQ(answer_envelope({false, "text"}), R"({"error":"text"})");
  ApiError e{"API", 422, "Geçersiz", Json{{"f", {"m"}}}};
  EXPECT_EQ(answer_envelope({false, e.to_json()}),
            R"({"error":{"code":"API","errors":{"f":["m"]},"message":"Geçersiz","status":422}})");
}

TEST(ServedFiles, EachAddressGetsItsFileTypePolicyAndNoStore) {
  struct Case {
    const char* uri;
    int status;
    const char* type;
    const char* file;  // embedded path whose bytes are served, nullptr for the 404 text
  } cases[] = {
      {"zelvano://localhost/index.html", 200, "text/html", "/index.html"},
      {"zelvano://localhost/app.js?v=2", 200, "text/javascript", "/app.js"},
      {"zelvano://localhost/i18n/en.json#x", 200, "application/json", "/i18n/en.json"},
      {"zelvano://localhost/assets/logo.png", 200, "image/png", "/assets/logo.png"},
      {"zelvano://localhost/", 404, "text/plain", nullptr},
      {"zelvano://localhost/missing.js", 404, "text/plain", nullptr},
      {"zelvano://localhost/../index.html", 404, "text/plain", nullptr},
      {"zelvano://localhost/INDEX.HTML", 404, "text/plain", nullptr},
      {"zelvano://localhost", 404, "text/plain", nullptr},
      {"zelvano://localhost.evil/index.html", 404, "text/plain", nullptr},
      {"https://zelvano.com/index.html", 404, "text/plain", nullptr},
  };
  for (const auto& c : cases) {
    ServedFile got = serve_page_file(kOrigin, c.uri);
    EXPECT_EQ(got.status, c.status) << c.uri;
    EXPECT_EQ(got.reason, c.status == 200 ? "OK" : "Not Found") << c.uri;
    EXPECT_EQ(got.content_type, c.type) << c.uri;
    EXPECT_EQ(got.body, c.file ? lookup_embedded(c.file)->bytes : std::string("Not Found")) << c.uri;
    using H = std::vector<std::pair<std::string, std::string>>;
    H want{{"Content-Type", c.type}};
    if (std::string(c.type) == "text/html") want.emplace_back("Content-Security-Policy", served_policy());
    want.emplace_back("Cache-Control", "no-store");
    EXPECT_EQ(got.headers, want) << c.uri;
  }
}

}  // namespace
}  // namespace zelvano
