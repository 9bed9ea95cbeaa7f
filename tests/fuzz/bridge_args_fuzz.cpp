// Bridge arguments for each command: the first byte picks the command, the rest is written into the
// page's message as its "args" text, and the message goes through the bridge as the page's would.
// Every message gets exactly one answer, on the UI thread, as an envelope of one line of JSON that
// never holds the key or the session token.
#include "core/bridge.hpp"
#include "fuzz_host.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace zelvano;

// The fuzzer's thread plays the UI thread: posted work waits here until the loop below runs it.
class QueuePoster final : public UiThreadPoster {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
  }
  void run_one() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return !tasks_.empty(); });
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

struct Recorder final : PageChannel {
  Recorder(int& answers, std::string& text, std::thread::id ui) : answers_(answers), text_(text), ui_(ui) {}
  void answer(const std::string& envelope) override {
    zelvano::fuzz::require(std::this_thread::get_id() == ui_, "an answer away from the UI thread");
    ++answers_;
    text_ = envelope;
  }
  int& answers_;
  std::string& text_;
  std::thread::id ui_;
};

}  // namespace

constexpr const char* kFuzzKey = "fuzz-run-key";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Host host;
  static auto poster = std::make_shared<QueuePoster>();
  static Bridge bridge = [] {
    Bridge b("zelvano://localhost", kFuzzKey, poster);
    b.serve(std::shared_ptr<CommandTable>(host.table.get(), [](CommandTable*) {}));
    return b;
  }();
  static const char* kCommands[] = {"get_lang", "set_lang", "api", "session_check", "logout", kOpenUrlCommand};
  if (size == 0) return 0;
  const std::string name = kCommands[data[0] % (sizeof kCommands / sizeof *kCommands)];
  std::string_view args(reinterpret_cast<const char*>(data) + 1, size - 1);
  // With the run's key and no frame, as the top page's bridge script sends it, so the arguments reach the table.
  const std::string message =
      R"({"cmd":")" + name + R"(","key":")" + kFuzzKey + R"(","frames":0,"args":)" + std::string(args) + "}";

  host.hold_token();
  int answers = 0;
  std::string envelope;
  bridge.receive({"zelvano://localhost/index.html", true}, message,
                 std::make_unique<Recorder>(answers, envelope, std::this_thread::get_id()));
  while (answers == 0) poster->run_one();
  fuzz::require(answers == 1, "a message was answered more than once");
  fuzz::require(envelope.find('\n') == std::string::npos, "an answer spans more than one line");
  Json parsed = parse_or_null(envelope);
  fuzz::require(parsed.is_object() && parsed.size() == 1 && (parsed.contains("ok") || parsed.contains("error")),
                "an answer is not an {\"ok\"} or {\"error\"} envelope");
  fuzz::require_no_secret(args, envelope);
  std::string lang = host.state->language.get();
  fuzz::require(lang == "tr" || lang == "en", "the language in memory is neither tr nor en");
  return 0;
}
