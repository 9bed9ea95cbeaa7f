// What counts as the service's answer: a complete head with a final status from 200 to 599, after
// any interim 1xx heads. Anything else is no answer (NETWORK), on every transport.
#include "core/answer_head.hpp"
#include "host_fixture.hpp"

namespace zelvano::test {
namespace {

const std::string kBody = R"({"data":"x"})";
std::string final_answer(const std::string& status_line = "HTTP/1.1 200 OK") {
  return status_line + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
         "\r\n\r\n" + kBody;
}

struct HeadCase {
  const char* name;
  std::vector<std::string> raw;  // sent in turn, raw_gap_ms apart; then the connection closes
  int gap_ms;
  bool hang;  // keep the connection open after the last part instead
  bool answered;
  // Wine 8.0's WinHTTP refuses these answers itself: a status line without a reason phrase, and an
  // interim head followed by the final one (it takes "100 Continue" and the final head in one read
  // for something that is not HTTP, and hands a 102 or 103 over as if final, failing the next receive).
  bool wine_refuses = false;
};

TEST(ServiceCallAnswerHead, OnlyACompleteHeadWithAFinalStatusIsAnAnswer) {
  const std::string big_field = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string huge_head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 400; ++i) huge_head += big_field;  // 400 KiB of head
  const HeadCase cases[] = {
      {"plain", {final_answer()}, 0, false, true},
      {"http_1_0", {final_answer("HTTP/1.0 200 OK")}, 0, false, true},
      {"no_reason_phrase", {final_answer("HTTP/1.1 200")}, 0, false, true, true},
      {"interim_100_first", {"HTTP/1.1 100 Continue\r\n\r\n" + final_answer()}, 0, true, true, true},
      {"interim_102_and_103_first",
       {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n",
        final_answer()},
       100,
       true,
       true,
       true},
      {"lone_100", {"HTTP/1.1 100 Continue\r\n\r\n"}, 0, false, false},
      {"lone_103_kept_open", {"HTTP/1.1 103 Early Hints\r\n\r\n"}, 0, true, false},
      {"status_not_a_number", {final_answer("HTTP/1.1 abc OK")}, 0, false, false},
      {"status_past_599", {final_answer("HTTP/1.1 600 Odd")}, 0, false, false},
      {"status_below_100", {final_answer("HTTP/1.1 099 Odd")}, 0, false, false},
      {"not_http_at_all", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, 0, false, false},
      {"head_past_the_cap", {huge_head + "Content-Length: 2\r\n\r\n{}"}, 0, false, false},
      {"head_cut_short", {"HTTP/1.1 200 OK\r\nContent-Type: appl"}, 0, false, false},
      {"head_never_completes", {"HTTP/1.1 200 OK\r\n"}, 0, true, false},
      {"head_completes_after_the_limit", {"HTTP/1.1 200 OK\r\n", final_answer().substr(17)}, 2500, true, false},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received&) {
      ScriptedReply reply;
      reply.raw = c.raw;
      reply.raw_gap_ms = c.gap_ms;
      reply.hang = c.hang;
      return reply;
    });
    TestHost host(server, std::chrono::milliseconds(1500));
    host.hold_token("keep");
    auto result = host.call("GET", "licenses");
    if (c.answered && !(c.wine_refuses && wine_transport_selected())) {
      EXPECT_EQ(payload_of(result), "x") << c.name;
      continue;
    }
    const ApiError e = error_of(result);
    EXPECT_EQ(e.code, "NETWORK") << c.name << ": " << e.to_json().dump();
    EXPECT_EQ(e.status, 0) << c.name;
    EXPECT_EQ(host.state->token.snapshot(), "keep") << c.name;
  }
}

// The rule itself, line by line, as both transports feed it.
TEST(AnswerHead, LinesDecideTheStatusAndWhenTheHeadEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool complete;
    long status;
    const char* error_part;  // in error(), when not complete
  } cases[] = {
      {"final", {"HTTP/1.1 204 No Content\r\n", "\r\n"}, true, 204, ""},
      {"bare_line_feeds", {"HTTP/1.1 404 Not Found\n", "A: b\n", "\n"}, true, 404, ""},
      {"interim_then_final", {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"}, true, 201, ""},
      {"only_interim", {"HTTP/1.1 103 Early Hints\r\n", "\r\n"}, false, 0, "interim"},
      {"fields_not_ended", {"HTTP/1.1 200 OK\r\n", "A: b\r\n"}, false, 0, "not complete"},
      {"two_spaces", {"HTTP/1.1  200 OK\r\n", "\r\n"}, false, 0, "status line"},
      {"four_digits", {"HTTP/1.1 2000 OK\r\n", "\r\n"}, false, 0, "status line"},
      {"lower_case_name", {"http/1.1 200 OK\r\n", "\r\n"}, false, 0, "status line"},
      {"status_999", {"HTTP/1.1 999 Odd\r\n", "\r\n"}, false, 0, "status 999"},
      {"nothing", {}, false, 0, ""},
  };
  for (const auto& c : cases) {
    AnswerHead head;
    for (const auto& line : c.lines) head.feed(line);
    EXPECT_EQ(head.complete(), c.complete) << c.name;
    EXPECT_EQ(head.status(), c.status) << c.name;
    EXPECT_NE(head.error().find(c.error_part), std::string::npos) << c.name << ": " << head.error();
    if (!*c.error_part) {
      EXPECT_EQ(head.error(), "") << c.name;
    }
  }
  AnswerHead big;
  EXPECT_TRUE(big.feed("HTTP/1.1 200 OK\r\n"));
  EXPECT_FALSE(big.feed("X: " + std::string(kMaxHeadBytes, 'x') + "\r\n"));
  EXPECT_FALSE(big.feed("\r\n"));
  EXPECT_FALSE(big.complete());
  EXPECT_NE(big.error().find("larger than 64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace zelvano::test
