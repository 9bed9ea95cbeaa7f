// Kept connections that the service closes, as every real server does: after an idle time, after a
// number of requests, with or without saying so. No call may fail for it, and a changing request is
// never sent twice.
#include "host_fixture.hpp"

#include <future>
#include <sstream>
#include <thread>

namespace zelvano::test {
namespace {

// A sequence of calls, one step a word: G<n> n GETs one after another, P<n> n POSTs, B<n> n GETs at
// once, W<ms> a pause.
struct Shape {
  const char* name;
  KeepAlivePolicy policy;
  const char* steps;
};

struct Outcome {
  int posts_sent = 0;
  std::vector<std::string> failures;
};

Outcome run_shape(const Shape& shape) {
  ScriptedServer server(
      [](const Received& r) { return json_reply(200, R"({"data":")" + r.method + " " + r.path + "\"}"); },
      many_at_once_wire());
  server.set_keep_alive(shape.policy);
  TestHost host(server, std::chrono::seconds(10));
  Outcome out;
  int n = 0;
  auto check = [&](const CallResult& result, const std::string& method, const std::string& path) {
    const std::string want = method + " /api/v1/" + path;
    if (auto* e = std::get_if<ApiError>(&result))
      out.failures.push_back(path + ": " + e->code + " " + e->message);
    else if (std::get<Json>(result) != Json(want))
      out.failures.push_back(path + ": " + std::get<Json>(result).dump());
  };
  std::istringstream steps(shape.steps);
  for (std::string step; steps >> step;) {
    const char kind = step[0];
    const int count = std::stoi(step.substr(1));
    if (kind == 'W') {
      std::this_thread::sleep_for(std::chrono::milliseconds(count));
    } else if (kind == 'B') {
      std::vector<std::future<std::pair<std::string, CallResult>>> calls;
      for (int i = 0; i < count; ++i) {
        const std::string path = "item/" + std::to_string(++n);
        calls.push_back(
            std::async(std::launch::async, [&host, path] { return std::pair(path, host.call("GET", path)); }));
      }
      for (auto& c : calls) {
        auto [path, result] = c.get();
        check(result, "GET", path);
      }
    } else {
      const std::string method = kind == 'P' ? "POST" : "GET";
      for (int i = 0; i < count; ++i) {
        const std::string path = "item/" + std::to_string(++n);
        check(host.call(method, path, kind == 'P' ? Json{{"n", n}} : Json()), method, path);
      }
    }
  }
  for (const auto& r : server.received()) out.posts_sent += r.method == "POST";
  return out;
}

int posts_in(const char* steps) {
  int total = 0;
  std::istringstream in(steps);
  for (std::string step; in >> step;)
    if (step[0] == 'P') total += std::stoi(step.substr(1));
  return total;
}

TEST(ServiceCallKeepAlive, ConnectionsTheServiceClosedNeverFailACall) {
  // Idle limits far below the client's own (a few seconds), so kept connections are closed under it.
  const KeepAlivePolicy idle{300, 0, false};
  const KeepAlivePolicy idle_abrupt{300, 0, false, true};
  const KeepAlivePolicy three_then_quiet{0, 3, false};
  const KeepAlivePolicy three_then_said{0, 3, true};
  const KeepAlivePolicy both{300, 3, true};
  const Shape shapes[] = {
      {"changing_calls_then_a_pause", idle, "P6 W700 G1 G2"},
      {"a_burst_then_a_pause", idle, "B12 W700 G3"},
      {"a_burst_then_a_pause_closed_abruptly", idle_abrupt, "B12 W700 G3"},
      {"changing_calls_then_a_pause_closed_abruptly", idle_abrupt, "P6 W700 G1 G2"},
      {"a_burst_after_a_pause", idle, "B8 W700 B8 W700 G1"},
      {"changing_calls_after_a_pause", idle, "B6 W700 P3 G1"},
      {"longer_than_the_request_limit_unannounced", three_then_quiet, "G10 P2 G4"},
      {"longer_than_the_request_limit_announced", three_then_said, "G10 P2 G4"},
      {"bursts_past_the_request_limit", three_then_quiet, "B6 B6 G5"},
      {"every_limit_at_once", both, "G4 B6 W700 P4 G4 W700 B6"},
  };
  for (const auto& shape : shapes) {
    Outcome out = run_shape(shape);
    EXPECT_TRUE(out.failures.empty()) << shape.name << ": " << ::testing::PrintToString(out.failures);
    // A changing request reaches the service exactly once, whatever its connection did.
    EXPECT_EQ(out.posts_sent, posts_in(shape.steps)) << shape.name;
  }
}

// A service that closes each kept connection just as a request arrives on it (its idle limit ran out
// while the request was on the way): libcurl itself tries the next kept connection, up to five, and
// gives up; a replay-safe call then goes out once more on a fresh connection.
TEST(ServiceCallKeepAlive, AReplaySafeCallThatMeetsOnlyClosedConnectionsGoesOutFresh) {
  for (const char* method : {"GET", "HEAD"}) {
    ScriptedServer server(
        [](const Received& r) {
          ScriptedReply reply = json_reply(200, R"({"data":"fine"})");
          reply.drop = r.path.starts_with("/api/v1/late") && r.nth_on_connection > 1;
          return reply;
        },
        many_at_once_wire());
    TestHost host(server, std::chrono::seconds(10));
    std::vector<std::future<CallResult>> burst;
    for (int i = 0; i < 8; ++i)
      burst.push_back(std::async(std::launch::async, [&] { return host.call("GET", "warm"); }));
    for (auto& b : burst) EXPECT_EQ(payload_of(b.get()), "fine") << method;
    const int before = server.connections();
    auto result = host.call(method, "late");
    if (!transport_chooses_its_connections()) {
      // Wine's WinHTTP keeps one pool for the process: the second try, meant for a connection of its
      // own, takes another of the kept connections, and the service closes that one too.
      EXPECT_EQ(error_of(result).code, "NETWORK") << method;
      EXPECT_EQ(server.connections(), before) << method;
      continue;
    }
    if (std::string(method) == "GET")
      EXPECT_EQ(payload_of(result), "fine") << method;
    else
      EXPECT_EQ(payload_of(result), nullptr) << method;     // a HEAD answer has no body
    EXPECT_EQ(server.connections(), before + 1) << method;  // one fresh connection, after the kept ones
  }
}

// Connections made for changing calls are closed after their answer instead of idling in the pool
// until the service closes them.
TEST(ServiceCallKeepAlive, ChangingCallsLeaveNoConnectionsBehind) {
  ScriptedServer server([](const Received&) { return json_reply(200, R"({"data":1})"); });
  TestHost host(server);
  EXPECT_EQ(payload_of(host.call("GET", "warm")), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(payload_of(host.call("POST", "tickets/1/reply", Json{{"i", i}})), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // At most the GET's stays, kept for the next read. (Wine's WinHTTP hands the first POST the GET's
  // kept connection, as its one pool for the process does, and then closes that one too.)
  EXPECT_LE(server.open_connections(), 1);
  if (transport_chooses_its_connections()) {
    EXPECT_EQ(server.connections(), 7);
  }
}

}  // namespace
}  // namespace zelvano::test

namespace zelvano::test {
namespace {

// A connection idle for a few seconds is not taken again: the service may be closing it just then.
// (WinHTTP has no such setting; there the second try after a closed connection is what holds.)
TEST(ServiceCallKeepAlive, AConnectionIdleForSecondsIsNotReused) {
  ScriptedServer server([](const Received&) { return json_reply(200, R"({"data":1})"); });
  TestHost host(server);
  EXPECT_EQ(payload_of(host.call("GET", "a")), 1);
  EXPECT_EQ(payload_of(host.call("GET", "b")), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(payload_of(host.call("GET", "c")), 1);
  if (transport_chooses_its_connections()) {
    EXPECT_EQ(server.connections(), 2);
  }
}

}  // namespace
}  // namespace zelvano::test
