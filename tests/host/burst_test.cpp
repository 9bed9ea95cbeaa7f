// A burst of 1,000 calls through zelvano-hostctl, 700 of which the service never answers, under the
// usual limit of 1,024 open files: every call answers exactly once, by the time limit and a small margin.
// Prints the outcome counts and the longest wait (tests/burst.sh runs just this).
#include "core/json_rules.hpp"
#include "child_process.hpp"
#include "scripted_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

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

// Bursts where calls the service answers at once are given after, or among, calls it never answers, at
// the edge of a resource: connections beyond the former fixed cap of 768, the open files of a hard limit
// of 1,024, or threads under a per-user process limit of 300 (run as an unprivileged user, since the
// limit does not bind root). Each call answers exactly once, the program ends normally, no quick call
// waits for the hanging ones' time limit (every quick call answers before the first of those), and a
// call that gets no thread or no connection fails alone with its reason.
TEST(Burst, QuickCallsAmongHangingOnesAtTheEdgeOfTheProcessLimits) {
  const std::string kNoThread = "the host is too busy to start this call: too many calls are in progress";
  const std::string kNoConnection = "no connection to the service is free";
  struct Case {
    const char* name;
    int hanging, quick;
    bool quick_last;  // all quick calls after the hanging ones, else one in ten among them
    int open_files;
    int processes;                      // the per-user process limit; 0 for none
    std::vector<std::string> refusals;  // failure messages (beginnings) a call may get instead
    bool must_refuse;                   // at least one call meets the limit
  } cases[] = {
      {"900 hanging, then 100 quick, 4,096 files", 900, 100, true, 4096, 0, {}, false},
      {"1,000 hanging, then 100 quick, 1,024 files", 1000, 100, true, 1024, 0, {kNoConnection}, true},
      {"700 hanging among 300 quick, 300 processes", 700, 300, false, 1024, 300, {kNoThread}, true},
  };
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 16384);
  setrlimit(RLIMIT_NOFILE, &lim);
  ASSERT_GE(lim.rlim_cur, 4096u) << "the test needs room for the services' sockets (about 2,500)";
  const bool root = geteuid() == 0;
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"})
    ASSERT_EQ(access(tool, X_OK), 0) << tool << " (util-linux) is needed";

  struct Run {
    ProcessResult result;
    std::vector<bool> hanging;
  };
  std::vector<Run> runs(std::size(cases));
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<std::thread> threads;
  // Readable by an unprivileged user: the CA file, and a configuration folder with nothing in it.
  char tmpl[] = "/tmp/zelvano-burst-limits.XXXXXX";
  std::filesystem::path root_dir = mkdtemp(tmpl);
  std::filesystem::permissions(root_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  // The cases run side by side: each waits out the time limit of its hanging calls.
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    servers.push_back(std::make_unique<ScriptedServer>([](const Received& r) {
      ScriptedReply reply;
      reply.body = R"({"data":"fine"})";
      reply.hang = r.path.starts_with("/api/v1/hang/");
      return reply;
    }));
    const std::filesystem::path ca = root_dir / ("ca" + std::to_string(n) + ".pem");
    std::filesystem::copy_file(servers.back()->ca_file(), ca);
    std::filesystem::permissions(ca, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
    std::string input;
    const int calls = c.hanging + c.quick;
    for (int i = 0; i < calls; ++i) {
      const bool hang = c.quick_last ? i < c.hanging : i % 10 < 7;
      runs[n].hanging.push_back(hang);
      input +=
          to_compact(Json{{"id", i},
                          {"cmd", "api"},
                          {"args", {{"method", "GET"}, {"path", (hang ? "hang/" : "fine/") + std::to_string(i)}}}}) +
          "\n";
    }
    std::vector<std::string> argv;
    if (c.processes) {
      argv = {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.processes)};
      if (root) argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // `ulimit -n` sets the soft and the hard limit: the client cannot raise it.
    argv.insert(argv.end(),
                {"/bin/bash", "-c", "ulimit -n " + std::to_string(c.open_files) + " && exec \"$0\" --memory-store",
                 ZELVANO_HOSTCTL});
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", root_dir.string()},
                                              {"ZELVANO_API_KEY", kKey},
                                              {"ZELVANO_SERVICE_ORIGIN", servers.back()->origin()},
                                              {"ZELVANO_CA_FILE", ca.string()}};
    threads.emplace_back([&run = runs[n], argv, env, input] { run.result = run_process(argv, env, input); });
  }
  for (auto& t : threads) t.join();
  std::filesystem::remove_all(root_dir);

  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const Run& run = runs[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    std::map<int, int> answers;
    std::map<std::string, int> outcomes;
    int refused = 0, wrong_count = 0;
    std::string wrong;
    std::optional<std::size_t> first_time_limit, last_quick;
    std::istringstream lines(run.result.out);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      Json j = parse_or_null(line);
      ASSERT_TRUE(j.is_object() && j.contains("id")) << line;
      const int id = j["id"].get<int>();
      ++answers[id];
      const bool hang = run.hanging.at(static_cast<std::size_t>(id));
      std::string outcome = "ok";
      if (!j.contains("ok")) {
        const std::string message = j["error"].value("message", "");
        const bool time_limit =
            message.find("imeout") != std::string::npos || message.find("time limit") != std::string::npos;
        bool known = false;
        for (const auto& r : c.refusals) known = known || message.starts_with(r);
        if (time_limit && hang && !first_time_limit) first_time_limit = index;
        outcome = j["error"].value("code", "?") + (time_limit ? " (time limit)"
                                                   : known    ? " (refused)"
                                                              : " (" + message + ")");
        if (known) ++refused;
        // A time limit is right only for a call the service never answers; a refusal only with its reason.
        if (j["error"].value("code", "") != "NETWORK" || !(time_limit ? hang : known)) {
          if (wrong.empty()) wrong = line;
          ++wrong_count;
        }
      }
      if (!hang) last_quick = index;
      ++outcomes[(hang ? "hanging call: " : "quick call: ") + outcome];
    }
    std::printf("%s:\n", c.name);
    for (const auto& [what, count] : outcomes) std::printf("  %5d  %s\n", count, what.c_str());
    EXPECT_EQ(wrong_count, 0) << "answers such as " << wrong;
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(c.hanging + c.quick));
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "call " << id;
    if (first_time_limit && last_quick) EXPECT_LT(*last_quick, *first_time_limit) << "a quick call waited";
    if (c.must_refuse) EXPECT_GT(refused, 0) << "the limit was never met: the case tests nothing";
  }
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
