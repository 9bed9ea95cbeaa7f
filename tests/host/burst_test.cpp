// A burst of 1,000 calls through zelvano-hostctl, 700 of which the service never answers, under the
// usual limit of 1,024 open files: every call answers exactly once, by the time limit and a small margin.
// Prints the outcome counts and the longest wait (tests/burst.sh runs just this).
#include "core/json_rules.hpp"
#include "child_process.hpp"
#include "scripted_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace zelvano::test {
namespace {

const std::string kKey = "zbt_" + std::string(30, '2') + "abcdefghij";

// The margin over the time limit: starting 1,000 calls takes a moment, and many moments in a build
// whose every allocation and thread start is instrumented.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kMargin = 20.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double kMargin = 20.0;
#else
constexpr double kMargin = 5.0;
#endif
#else
constexpr double kMargin = 5.0;
#endif

TEST(Burst, ThousandCallsSevenHundredHangingEachAnswerOnceByTheTimeLimit) {
  constexpr int kCalls = 1000;
  // The service side lives in this process: one socket per connection, so it needs more than the client.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &lim);
  ASSERT_GE(lim.rlim_cur, 2500u) << "the test needs room for the service's sockets";

  ScriptedServer server([](const Received& r) {
    ScriptedReply reply;
    reply.body = R"({"data":"fine"})";
    reply.hang = r.path.starts_with("/api/v1/hang/");
    return reply;
  });
  char tmpl[] = "/tmp/zelvano-burst.XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);

  std::string input;
  for (int i = 0; i < kCalls; ++i) {
    const bool hang = i % 10 < 7;
    input += to_compact(Json{{"id", i},
                             {"cmd", "api"},
                             {"args", {{"method", "GET"}, {"path", (hang ? "hang/" : "fine/") + std::to_string(i)}}}}) +
             "\n";
  }
  auto start = std::chrono::steady_clock::now();
  // `ulimit -n 1024` sets the soft and the hard limit: the client cannot raise it.
  auto r = run_process({"/bin/bash", "-c", "ulimit -n 1024 && exec \"$0\" --memory-store", ZELVANO_HOSTCTL},
                       {{"XDG_CONFIG_HOME", root.string()},
                        {"ZELVANO_API_KEY", kKey},
                        {"ZELVANO_SERVICE_ORIGIN", server.origin()},
                        {"ZELVANO_CA_FILE", server.ca_file()}},
                       input);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(root);
  EXPECT_EQ(r.status, 0) << r.err;

  std::map<int, int> answers;
  std::map<std::string, int> outcomes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    const int id = j["id"].get<int>();
    ++answers[id];
    std::string outcome = j.contains("ok") ? "ok" : j["error"].value("code", "?");
    if (!j.contains("ok")) {
      const std::string message = j["error"].value("message", "");
      outcome += message.find("imeout") != std::string::npos || message.find("time limit") != std::string::npos
                     ? " (time limit)"
                     : " (" + message + ")";
    }
    ++outcomes[(id % 10 < 7 ? "hanging call: " : "answered call: ") + outcome];
  }
  std::printf("burst of %d calls (700 never answered), open-file limit 1024:\n", kCalls);
  for (const auto& [what, count] : outcomes) std::printf("  %5d  %s\n", count, what.c_str());
  std::printf("  longest wait: %.1f s (every call was sent at the start)\n", waited);

  EXPECT_EQ(answers.size(), static_cast<size_t>(kCalls));
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "call " << id;
  EXPECT_EQ(outcomes["answered call: ok"], 300);
  EXPECT_EQ(outcomes["hanging call: NETWORK (time limit)"], 700);
  EXPECT_LT(waited, 45.0 + kMargin);
}

// A hostile service's answers through the real program: far too large, and nested far too deep. Prints the
// program's peak memory, which stays near its usual size instead of following the body.
TEST(Hostile, OversizedAndDeepAnswersThroughHostctl) {
  const std::string mebibyte(1u << 20, ' ');  // sent 128 times: this process never holds the whole body
  const std::string deep = R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  ScriptedServer server([&](const Received& r) {
    ScriptedReply reply;
    reply.body = r.path == "/api/v1/huge" ? mebibyte : deep;
    reply.body_repeat = r.path == "/api/v1/huge" ? 128 : 1;
    reply.no_length = r.path == "/api/v1/huge";  // read until the connection ends: no length to refuse early
    return reply;
  });
  char tmpl[] = "/tmp/zelvano-hostile.XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  struct Case {
    const char* path;
    const char* expect;                                 // the answer line's outcome
  } cases[] = {{"deep", "null"}, {"huge", "NETWORK"}};  // peak memory only grows from case to case
  for (const auto& c : cases) {
    auto r = run_process(
        {ZELVANO_HOSTCTL, "--memory-store"},
        {{"XDG_CONFIG_HOME", root.string()},
         {"ZELVANO_API_KEY", kKey},
         {"ZELVANO_SERVICE_ORIGIN", server.origin()},
         {"ZELVANO_CA_FILE", server.ca_file()}},
        to_compact(Json{{"id", 1}, {"cmd", "api"}, {"args", {{"method", "GET"}, {"path", c.path}}}}) + "\n");
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);  // the largest child waited for so far
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
    Json line = parse_or_null(r.out);
    const std::string outcome = line.contains("ok") ? line["ok"].dump() : line["error"].value("code", "?");
    EXPECT_EQ(outcome, c.expect) << c.path << ": " << r.out;
    std::printf("%s answer: %s, peak memory of the program so far %ld MiB\n", c.path, outcome.c_str(),
                usage.ru_maxrss / 1024);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zelvano::test
