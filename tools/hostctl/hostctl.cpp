// zelvano-hostctl: the command table without a window. JSON lines in ({"id":…,"cmd":…,"args":{…}}),
// one JSON line per answer out, in completion order. Used by tests, benchmarks and support scripts.
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/setup.hpp"
#include "hostctl_platform.hpp"
#include "json_lines.hpp"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

using namespace zelvano;

namespace {

const char* kUsage =
    "usage: zelvano-hostctl [--memory-store]\n"
    "Reads commands as JSON lines on standard input: {\"id\":1,\"cmd\":\"api\",\"args\":{...}}\n"
    "and writes one JSON line per answer: {\"id\":1,\"ok\":...} or {\"error\":...,\"id\":1}.\n"
    "  --memory-store   keep the session token in memory only (not in the credential store)\n"
    "Configuration: ZELVANO_SERVICE_ORIGIN, ZELVANO_API_KEY, ZELVANO_CA_FILE (and on Linux XDG_CONFIG_HOME).\n";

class Output {
 public:
  void begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
  }
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_all();
  }
  void answer(const Json& id, const Answer& a) {
    Json line = {{"id", id}, {a.ok ? "ok" : "error", a.value}};
    std::string text = to_compact(line) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (--pending_ == 0) done_.notify_all();
  }
  void wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  long pending_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  start_log();
  bool memory_store = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--memory-store") {
      memory_store = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zelvano-hostctl: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  auto defaults = build_defaults();
  Platform platform = hostctl_platform(defaults, memory_store);

  auto setup = run_setup(defaults, platform);
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup_failure_text(setup.error()).c_str());
    return 1;
  }
  auto runner = std::make_shared<TaskRunner>();
  Output out;
  {
    CommandTable table(std::move(*setup), runner);
    std::string line;
    while (std::getline(std::cin, line)) {
      // Counted before the line is served: a background answer may arrive before serve_line returns.
      out.begin();
      if (!serve_line(table, line, [&out](const Json& id, const Answer& a) { out.answer(id, a); })) out.cancel();
    }
    out.wait_all();
  }
  return 0;
}
