#include "host_fixture.hpp"

#include <map>
#include <set>

namespace zelvano::test {
namespace {

struct WireCase {
  const char* name;
  const char* method;
  const char* path;
  const char* body;  // JSON text, nullptr for absent
  const char* target;
  const char* sent_body;  // nullptr: no body and no Content-Type
};

TEST(ServiceCall, QueryAndBodyRules) {
  ScriptedServer server([](const Received&) { return json_reply(200, R"({"data":{}})"); });
  TestHost host(server);
  const WireCase cases[] = {
      {"get_limit", "GET", "licenses", R"({"limit":8})", "/api/v1/licenses?limit=8", nullptr},
      {"get_null_body", "GET", "licenses", "null", "/api/v1/licenses", nullptr},
      {"get_absent_body", "GET", "licenses", nullptr, "/api/v1/licenses", nullptr},
      {"get_empty_object", "GET", "licenses", "{}", "/api/v1/licenses", nullptr},
      {"get_only_null_members", "GET", "licenses", R"({"a":null})", "/api/v1/licenses", nullptr},
      {"get_mixed_members", "GET", "x", R"({"q":"a b","n":null,"f":true})", "/api/v1/x?f=true&q=a+b", nullptr},
      {"get_name_order", "GET", "x", R"({"b":1,"B":2,"a":3})", "/api/v1/x?B=2&a=3&b=1", nullptr},
      {"get_non_text_values", "GET", "x", R"({"n":12.5,"o":{"b":1,"a":[1,"x"]},"z":false})",
       "/api/v1/x?n=12.5&o=%7B%22a%22%3A%5B1%2C%22x%22%5D%2C%22b%22%3A1%7D&z=false", nullptr},
      {"get_text_encoding", "GET", "x", R"({"q":"ç&=+*-._~/ğ"})", "/api/v1/x?q=%C3%A7%26%3D%2B*-._%7E%2F%C4%9F",
       nullptr},
      {"get_array_body_ignored", "GET", "x", "[1,2]", "/api/v1/x", nullptr},
      {"get_text_body_ignored", "GET", "x", R"("limit=8")", "/api/v1/x", nullptr},
      {"get_number_body_ignored", "GET", "x", "8", "/api/v1/x", nullptr},
      {"get_appends_to_path_query", "GET", "licenses?page=2", R"({"limit":8})", "/api/v1/licenses?page=2&limit=8",
       nullptr},
      {"get_empty_path_query", "GET", "licenses?", nullptr, "/api/v1/licenses", nullptr},
      {"leading_slashes", "GET", "///licenses", R"({"limit":8})", "/api/v1/licenses?limit=8", nullptr},
      {"dot_segments", "GET", "tickets/./5/../6", nullptr, "/api/v1/tickets/6", nullptr},
      {"climbs_out_of_base", "GET", "../../x", nullptr, "/x", nullptr},
      {"path_space_and_unicode", "GET", "a b/ş", nullptr, "/api/v1/a%20b/%C5%9F", nullptr},
      {"fragment_not_sent", "GET", "news#top", nullptr, "/api/v1/news", nullptr},
      {"tab_and_newline_dropped", "GET", "lic\tens\nes", nullptr, "/api/v1/licenses", nullptr},
      {"post_null_body", "POST", "auth/logout", "null", "/api/v1/auth/logout", nullptr},
      {"post_empty_object", "POST", "auth/logout", "{}", "/api/v1/auth/logout", "{}"},
      {"post_members_sorted", "POST", "tickets", R"({"subject":"Ş","category":"Ödeme","a":[{"z":1,"y":2}]})",
       "/api/v1/tickets", R"({"a":[{"y":2,"z":1}],"category":"Ödeme","subject":"Ş"})"},
      {"post_array_body", "POST", "x", "[1,2]", "/api/v1/x", "[1,2]"},
      {"post_keeps_query_from_path", "POST", "x?y=1", R"({"limit":8})", "/api/v1/x?y=1", R"({"limit":8})"},
      {"lowercase_get_is_extension", "get", "x", R"({"limit":8})", "/api/v1/x", R"({"limit":8})"},
      {"extension_method", "QUERY", "x", R"({"a":1})", "/api/v1/x", R"({"a":1})"},
      {"put_method", "PUT", "x", "{}", "/api/v1/x", "{}"},
      // A HEAD request's body has no meaning, and the transports differed on sending one.
      {"head_sends_no_body", "HEAD", "x", R"({"a":1})", "/api/v1/x", nullptr},
      {"head_sends_no_empty_object", "HEAD", "x", "{}", "/api/v1/x", nullptr},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    Json body = c.body ? Json::parse(c.body) : Json();
    auto result = host.call(c.method, c.path, body);
    EXPECT_TRUE(std::holds_alternative<Json>(result)) << c.name;
    auto got = server.received();
    ASSERT_EQ(got.size(), seen + 1) << c.name;
    const Received& r = got[seen++];
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    if (c.sent_body) {
      EXPECT_EQ(r.body, c.sent_body) << c.name;
      ASSERT_TRUE(r.header("Content-Type")) << c.name;
      EXPECT_EQ(*r.header("Content-Type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_FALSE(r.header("Content-Type")) << c.name;
      EXPECT_FALSE(r.header("Content-Length") && *r.header("Content-Length") != "0") << c.name;
    }
  }
}

// The headers the call gives, without those the HTTP layer adds by itself (WinHTTP adds a Connection).
std::vector<std::pair<std::string, std::string>> own_headers(const Received& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Content-Length" && h.first != "Connection") out.push_back(h);
  return out;
}

TEST(ServiceCall, HeadersInOrderWithAndWithoutToken) {
  ScriptedServer server([](const Received&) { return json_reply(200, "{}"); });
  TestHost host(server);
  host.state->language.set("en");
  host.call("GET", "licenses");
  host.hold_token("tok-123");
  host.call("POST", "tickets", Json::object());
  host.hold_token("");
  host.call("GET", "licenses");

  auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(own_headers(got[0]), (H{{"X-API-Key", kTestKey},
                                    {"Accept", "application/json"},
                                    {"Accept-Language", "en"},
                                    {"User-Agent", "Zelvano-Clientarea/0.1"}}));
  EXPECT_EQ(own_headers(got[1]), (H{{"X-API-Key", kTestKey},
                                    {"Accept", "application/json"},
                                    {"Accept-Language", "en"},
                                    {"Authorization", "Bearer tok-123"},
                                    {"X-Access-Token", "tok-123"},
                                    {"Content-Type", "application/json"},
                                    {"User-Agent", "Zelvano-Clientarea/0.1"}}));
  // An empty token is still a token: the scheme word alone and an empty access-token header.
  EXPECT_EQ(own_headers(got[2]), (H{{"X-API-Key", kTestKey},
                                    {"Accept", "application/json"},
                                    {"Accept-Language", "en"},
                                    {"Authorization", "Bearer "},
                                    {"X-Access-Token", ""},
                                    {"User-Agent", "Zelvano-Clientarea/0.1"}}));
  for (const auto& r : got) {
    EXPECT_FALSE(r.header("Cookie"));
    EXPECT_FALSE(r.header("Accept-Encoding"));
    EXPECT_FALSE(r.header("Expect"));
  }
}

TEST(ServiceCall, CookiesTheServiceSetsAreNeverSentBack) {
  // WinHTTP keeps cookies unless told not to; libcurl without a cookie engine does not.
  ScriptedServer server([](const Received&) {
    ScriptedReply reply = json_reply(200, R"({"data":1})");
    reply.headers.emplace_back("Set-Cookie", "sid=abc123; Path=/; Secure; HttpOnly");
    reply.headers.emplace_back("Set-Cookie", "lang=tr; Path=/api/v1");
    return reply;
  });
  TestHost host(server);
  for (const char* path : {"licenses", "licenses", "tickets"}) EXPECT_EQ(payload_of(host.call("GET", path)), 1);
  EXPECT_EQ(payload_of(host.call("POST", "tickets", Json::object())), 1);
  auto got = server.received();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& r : got) EXPECT_FALSE(r.header("Cookie")) << r.target << ": " << *r.header("Cookie");
}

TEST(ServiceCall, BadMethodsSendNothing) {
  ScriptedServer server([](const Received&) { return json_reply(200, "{}"); });
  TestHost host(server);
  for (const char* m : {"", "GE T", " GET", "GET\r\n", "(GET)", "GÉT", "G/T", "GET:"}) {
    const ApiError& e = error_of(host.call(m, "licenses", Json::object()));
    EXPECT_EQ(e.to_json(),
              (Json{{"code", "BAD_METHOD"}, {"status", 0}, {"message", "bad method"}, {"errors", nullptr}}))
        << m;
  }
  EXPECT_TRUE(server.received().empty());
}

struct AnswerCase {
  const char* name;
  const char* path;
  const char* token_before;  // nullptr: none held
  int status;
  const char* body;
  const char* payload;      // expected payload JSON, or nullptr when an error is expected
  const char* error;        // expected error object JSON
  const char* token_after;  // "<none>" for no token
};

TEST(ServiceCall, AnswerMapping) {
  const AnswerCase cases[] = {
      {"token_captured_anywhere", "panel/dashboard", nullptr, 200, R"({"data":{"token":"t1","user":{"id":1}}})",
       R"({"token":"t1","user":{"id":1}})", nullptr, "t1"},
      {"token_replaces_old", "auth/login", "old", 200, R"({"data":{"token":"t2"}})", R"({"token":"t2"})", nullptr,
       "t2"},
      {"empty_token_stored", "auth/verify", nullptr, 200, R"({"data":{"token":""}})", R"({"token":""})", nullptr, ""},
      {"top_level_token_ignored", "auth/login", nullptr, 200, R"({"token":"t3","ok":1})", R"({"ok":1,"token":"t3"})",
       nullptr, "<none>"},
      {"non_text_token_ignored", "auth/login", "old", 200, R"({"data":{"token":5}})", R"({"token":5})", nullptr, "old"},
      {"data_not_object", "x", nullptr, 200, R"({"data":[{"token":"t"}]})", R"([{"token":"t"}])", nullptr, "<none>"},
      {"data_null", "x", "old", 200, R"({"data":null})", "null", nullptr, "old"},
      {"no_content", "x", nullptr, 204, "", "null", nullptr, "<none>"},
      {"not_json", "x", nullptr, 200, "<html>hi</html>", "null", nullptr, "<none>"},
      {"whole_body_without_data", "x", nullptr, 201, R"([1,"a"])", R"([1,"a"])", nullptr, "<none>"},
      {"members_sorted", "x", nullptr, 200, R"({"data":{"z":1,"a":{"d":1,"c":2}}})", R"({"a":{"c":2,"d":1},"z":1})",
       nullptr, "<none>"},
      {"validation_errors_kept", "auth/register", nullptr, 422,
       R"({"message":"Geçersiz","errors":{"username":["kısa","boş"],"email":["alınmış"]}})", nullptr,
       R"({"code":"API","status":422,"message":"Geçersiz","errors":{"email":["alınmış"],"username":["kısa","boş"]}})",
       "<none>"},
      {"errors_any_value", "x", nullptr, 400, R"({"message":"m","errors":"text"})", nullptr,
       R"({"code":"API","status":400,"message":"m","errors":"text"})", "<none>"},
      {"html_error", "x", "old", 500, "<html>oops</html>", nullptr,
       R"({"code":"API","status":500,"message":"Error","errors":null})", "old"},
      {"message_not_text", "x", nullptr, 400, R"({"message":5})", nullptr,
       R"({"code":"API","status":400,"message":"Error","errors":null})", "<none>"},
      {"empty_message_kept", "x", nullptr, 404, R"({"message":""})", nullptr,
       R"({"code":"API","status":404,"message":"","errors":null})", "<none>"},
      {"redirect_status_is_failure", "x", nullptr, 304, "", nullptr,
       R"({"code":"API","status":304,"message":"Error","errors":null})", "<none>"},
      {"session_rejected", "licenses", "old", 401, R"({"message":"Oturum yok","errors":{"a":["b"]}})", nullptr,
       R"({"code":"SESSION_EXPIRED","status":401,"message":"Oturum yok","errors":null})", "<none>"},
      {"wrong_password_keeps_token", "auth/login", "old", 401, R"({"message":"Hatalı"})", nullptr,
       R"({"code":"API","status":401,"message":"Hatalı","errors":null})", "old"},
      {"wrong_code_keeps_token", "auth/verify", "old", 401, "", nullptr,
       R"({"code":"API","status":401,"message":"Error","errors":null})", "old"},
      {"prefix_rule_on_path_as_given", "auth/login-extra", "old", 401, "", nullptr,
       R"({"code":"API","status":401,"message":"Error","errors":null})", "old"},
      {"leading_slash_is_not_login", "/auth/login", "old", 401, "", nullptr,
       R"({"code":"SESSION_EXPIRED","status":401,"message":"Error","errors":null})", "<none>"},
      {"no_token_401_is_api", "licenses", nullptr, 401, R"({"message":"m"})", nullptr,
       R"({"code":"API","status":401,"message":"m","errors":null})", "<none>"},
      {"empty_token_counts", "licenses", "", 401, "", nullptr,
       R"({"code":"SESSION_EXPIRED","status":401,"message":"Error","errors":null})", "<none>"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received&) { return json_reply(c.status, c.body); });
    TestHost host(server);
    if (c.token_before) host.hold_token(c.token_before);
    auto result = host.call("GET", c.path);
    if (c.payload)
      EXPECT_EQ(payload_of(result), Json::parse(c.payload)) << c.name;
    else
      EXPECT_EQ(error_of(result).to_json(), Json::parse(c.error)) << c.name;
    std::string want = c.token_after;
    if (want == "<none>") {
      EXPECT_FALSE(host.state->token.snapshot()) << c.name;
      EXPECT_FALSE(host.stored()) << c.name;
    } else {
      EXPECT_EQ(host.state->token.snapshot(), want) << c.name;
      EXPECT_EQ(host.stored(), want) << c.name;
    }
  }
}

TEST(ServiceCall, AfterSessionEndsTheNextCallCarriesNoToken) {
  int calls = 0;
  ScriptedServer server([&](const Received&) { return json_reply(++calls == 1 ? 401 : 200, "{}"); });
  TestHost host(server);
  host.hold_token("old");
  EXPECT_EQ(error_of(host.call("GET", "licenses")).code, "SESSION_EXPIRED");
  host.call("GET", "licenses");
  auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].header("Authorization"));
  EXPECT_FALSE(got[1].header("Authorization"));
  EXPECT_FALSE(got[1].header("X-Access-Token"));
}

TEST(ServiceCall, ConnectionsAreReused) {
  ScriptedServer server([](const Received&) { return json_reply(200, "{}"); });
  TestHost host(server);
  for (int i = 0; i < 5; ++i) host.call("GET", "licenses");
  EXPECT_EQ(server.received().size(), 5u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(ServiceCall, TransportFailuresAreNetworkErrors) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  ScriptedReply hang;
  hang.hang = true;
  Case cases[] = {{"never_answers", hang}};
  for (auto& c : cases) {
    ScriptedServer server([&](const Received&) { return c.reply; });
    TestHost host(server, std::chrono::milliseconds(700));
    host.hold_token("keep");
    const ApiError& e = error_of(host.call("GET", "licenses"));
    EXPECT_EQ(e.code, "NETWORK") << c.name;
    EXPECT_EQ(e.status, 0) << c.name;
    EXPECT_FALSE(e.message.empty()) << c.name;
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(e.errors, nullptr) << c.name;
    EXPECT_EQ(host.state->token.snapshot(), "keep") << c.name;
  }
}

TEST(ServiceCall, UnreachableServiceAndUntrustedCertificate) {
  // A port that was just free: nobody listens there.
  int port;
  {
    ScriptedServer probe([](const Received&) { return json_reply(200, "{}"); });
    port = probe.port();
  }
  TestPki other = make_test_pki();
  ScriptedServer foreign([](const Received&) { return json_reply(200, R"({"data":1})"); }, &other);
  TestPki mine = make_test_pki();

  struct Case {
    const char* name;
    std::string origin, ca;
  } cases[] = {
      {"refused", "https://127.0.0.1:" + std::to_string(port), mine.ca_pem.string()},
      {"certificate_from_unknown_ca", foreign.origin(), mine.ca_pem.string()},
      {"no_private_ca_at_all", foreign.origin(), ""},
      {"host_name_mismatch", "https://localhost.localdomain:" + std::to_string(foreign.port()), other.ca_pem.string()},
  };
  for (const auto& c : cases) {
    TestHost host(c.origin, c.ca, std::chrono::seconds(5));
    host.hold_token("keep");
    const ApiError& e = error_of(host.call("GET", "licenses"));
    EXPECT_EQ(e.code, "NETWORK") << c.name;
    EXPECT_EQ(e.status, 0) << c.name;
    EXPECT_FALSE(e.message.empty()) << c.name;
    EXPECT_EQ(host.state->token.snapshot(), "keep") << c.name;
  }
  EXPECT_TRUE(foreign.received().empty());
  // The same server is fine once its CA is trusted, so the failures above were the certificate's.
  TestHost trusting(foreign.origin(), other.ca_pem.string());
  EXPECT_EQ(payload_of(trusting.call("GET", "licenses")), 1);
  std::filesystem::remove_all(other.dir);
  std::filesystem::remove_all(mine.dir);
}

TEST(ServiceCall, BrokenBodiesAndRedirects) {
  std::atomic<int> hops{0};
  ScriptedServer server([&](const Received& r) {
    ScriptedReply reply = json_reply(200, R"({"data":{"token":"never"}})");
    if (r.path == "/api/v1/cut-ok") reply.cut_body = true;
    if (r.path == "/api/v1/cut-fail") {
      reply = json_reply(500, R"({"message":"partial"})");
      reply.cut_body = true;
    }
    if (r.path == "/api/v1/loop") {
      ++hops;
      reply = json_reply(302, "");
      reply.headers.emplace_back("Location", "/api/v1/loop");
    }
    if (r.path == "/api/v1/hop") {
      reply = json_reply(302, "");
      reply.headers.emplace_back("Location", "/api/v1/target");
    }
    if (r.path == "/api/v1/target") reply = json_reply(200, R"({"data":"arrived"})");
    return reply;
  });
  TestHost host(server, std::chrono::seconds(5));
  EXPECT_EQ(payload_of(host.call("GET", "cut-ok")), nullptr);
  EXPECT_FALSE(host.state->token.snapshot());  // a body that never completed carries no token
  EXPECT_EQ(error_of(host.call("GET", "cut-fail")).to_json(),
            (Json{{"code", "API"}, {"status", 500}, {"message", "Error"}, {"errors", nullptr}}));
  EXPECT_EQ(payload_of(host.call("GET", "hop")), "arrived");
  const ApiError& loop = error_of(host.call("GET", "loop"));
  EXPECT_EQ(loop.code, "NETWORK");
  EXPECT_EQ(hops.load(), 11);  // the first request and ten redirects followed
}

TEST(ServiceCall, HeaderValuesThatCannotBeSentAreRefusedBeforeSending) {
  ScriptedServer server([](const Received&) { return json_reply(200, "{}"); });
  TestHost host(server);
  host.hold_token("abc\r\nX-Injected: 1");
  const ApiError& e = error_of(host.call("GET", "licenses"));
  EXPECT_EQ(e.code, "NETWORK");
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(server.received().empty());
}

TEST(ServiceCall, ApiKeyNeverInErrorTexts) {
  ScriptedServer server([](const Received&) { return json_reply(500, "{}"); });
  TestHost host(server, std::chrono::seconds(5));
  for (const char* path : {"x", "../../../../", "a b"}) {
    auto r = host.call("GET", path);
    if (auto* e = std::get_if<ApiError>(&r)) {
      EXPECT_EQ(e->message.find(kTestKey), std::string::npos);
    }
  }
}

// The real 45-second limit, once: a service that accepts the request and never answers.
TEST(ServiceCallSlow, RealTimeLimitEndsAHangingRequest) {
  ScriptedReply hang;
  hang.hang = true;
  ScriptedServer server([&](const Received&) { return hang; });
  TestHost host(server);
  auto start = std::chrono::steady_clock::now();
  const ApiError& e = error_of(host.call("GET", "licenses"));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.code, "NETWORK");
  EXPECT_GE(waited, std::chrono::seconds(44));
  EXPECT_LT(waited, std::chrono::seconds(90));
}

TEST(ServiceCall, ManyCallsInFlightAtOnceEachMatchedToItsRequest) {
  constexpr int kCalls = 100;
  // Each request is held until all have arrived (or a generous wait passes), so the count of
  // requests waiting together shows whether the host really keeps them all in flight.
  std::mutex m;
  std::condition_variable all_arrived;
  int arrived = 0, peak = 0;
  ScriptedServer server(
      [&](const Received& r) {
        std::unique_lock<std::mutex> lock(m);
        peak = std::max(peak, ++arrived);
        all_arrived.notify_all();
        all_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kCalls; });
        ScriptedReply reply = json_reply(200, R"({"data":{"path":")" + r.path + "\"}}");
        reply.delay_ms = 200;
        return reply;
      },
      many_at_once_wire());
  TestHost host(server);
  CommandTable table(host.state, std::make_shared<TaskRunner>());
  std::mutex am;
  std::condition_variable done;
  std::map<int, Answer> answers;
  for (int i = 0; i < kCalls; ++i) {
    table.dispatch("api", {{"method", "GET"}, {"path", "item/" + std::to_string(i)}}, [&, i](Answer a) {
      std::lock_guard<std::mutex> lock(am);
      answers[i] = std::move(a);
      done.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(am);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == kCalls; }));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(answers[i].ok) << i;
    EXPECT_EQ(answers[i].value, (Json{{"path", "/api/v1/item/" + std::to_string(i)}}));
  }
  // Every request reached the service before any was answered: none queued behind another.
  EXPECT_EQ(peak, kCalls);
}

}  // namespace
}  // namespace zelvano::test

namespace zelvano::test {
namespace {

// ---- redirects: secrets go only to the service's own origin ------------------------------------

struct RedirectCase {
  const char* name;
  const char* method;
  const char* body;  // JSON text, nullptr for none
  int status;
  const char* location;  // {self}: the service's port, {other}: another trusted server's port
  // The request target the redirect lands on, at the service; nullptr: refused, nothing more is sent.
  const char* landed_target;
  // The landing request's method and body (nullptr: none, and no Content-Type).
  const char* landed_method;
  const char* landed_body;
};

std::string with_ports(std::string text, int self, int other) {
  for (auto [key, port] : {std::pair{"{self}", self}, std::pair{"{other}", other}})
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, std::string(key).size(), std::to_string(port));
  return text;
}

// The origin is checked on the parts the transport's own URL parser finds, and the request goes to the
// URL rebuilt from them: a Location that parsers read differently is refused, not guessed at.
TEST(ServiceCallRedirects, FollowedOnlyWithinTheServiceOrigin) {
  const char* password = R"({"password":"s3cret"})";
  const RedirectCase cases[] = {
      // Elsewhere: nothing is sent there.
      {"302_to_another_port", "GET", nullptr, 302, "https://127.0.0.1:{other}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"307_post_to_another_port", "POST", password, 307, "https://127.0.0.1:{other}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"308_post_to_another_host", "PUT", password, 308, "https://127.0.0.1:{self}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"302_protocol_relative_elsewhere", "GET", nullptr, 302, "//127.0.0.1:{other}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"302_to_plain_http", "GET", nullptr, 302, "http://localhost:{self}/api/v1/landed", nullptr, nullptr, nullptr},
      {"302_port_zero", "GET", nullptr, 302, "https://localhost:0/api/v1/landed", nullptr, nullptr, nullptr},
      // Addresses whose host a hand-written scan and the transport's parser would not agree on.
      {"302_backslash_then_login", "GET", nullptr, 302, "https://localhost:{self}\\@127.0.0.1:{other}/api/v1/landed",
       nullptr, nullptr, nullptr},
      {"307_post_backslash_then_login", "POST", password, 307,
       "https://localhost:{self}\\@127.0.0.1:{other}/api/v1/landed", nullptr, nullptr, nullptr},
      {"302_backslashes_for_slashes", "GET", nullptr, 302, "\\\\127.0.0.1:{other}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"302_backslash_in_path", "GET", nullptr, 302, "/api/v1\\landed", nullptr, nullptr, nullptr},
      {"302_with_credentials_in_address", "GET", nullptr, 302, "https://u:p@localhost:{self}/api/v1/landed", nullptr,
       nullptr, nullptr},
      {"302_login_naming_the_service", "GET", nullptr, 302, "https://localhost@localhost:{self}/api/v1/landed", nullptr,
       nullptr, nullptr},
      {"302_empty_login", "GET", nullptr, 302, "https://@localhost:{self}/api/v1/landed", nullptr, nullptr, nullptr},
      {"302_space_in_host", "GET", nullptr, 302, "https://local host:{self}/api/v1/landed", nullptr, nullptr, nullptr},
      {"302_space_before_path", "GET", nullptr, 302, "https://localhost:{self} /api/v1/landed", nullptr, nullptr,
       nullptr},
      {"302_control_character_in_host", "GET", nullptr, 302, "https://local\x01host:{self}/api/v1/landed", nullptr,
       nullptr, nullptr},
      {"302_scheme_and_one_slash", "GET", nullptr, 302, "https:/localhost:{self}/api/v1/landed", nullptr, nullptr,
       nullptr},
      {"302_scheme_and_three_slashes", "GET", nullptr, 302, "https:///localhost:{self}/api/v1/landed", nullptr, nullptr,
       nullptr},
      // Within the origin.
      {"302_relative_same_origin", "GET", nullptr, 302, "/api/v1/landed", "/api/v1/landed", "GET", nullptr},
      {"302_absolute_same_origin", "GET", nullptr, 302, "https://localhost:{self}/api/v1/landed", "/api/v1/landed",
       "GET", nullptr},
      {"302_host_in_capitals", "GET", nullptr, 302, "HTTPS://LOCALHOST:{self}/api/v1/landed", "/api/v1/landed", "GET",
       nullptr},
      {"302_dot_segments", "GET", nullptr, 302, "../v1/./x/../landed", "/api/v1/landed", "GET", nullptr},
      {"302_fragment_only_is_the_same_address", "GET", nullptr, 302, "#part", "/api/v1/start", "GET", nullptr},
      {"302_empty_is_the_same_address", "GET", nullptr, 302, "", "/api/v1/start", "GET", nullptr},
      {"303_post_empty_is_the_same_address", "POST", R"({"a":1})", 303, "", "/api/v1/start", "GET", nullptr},
      {"307_post_fragment_only_keeps_the_body", "POST", R"({"a":1})", 307, "#x", "/api/v1/start", "POST", R"({"a":1})"},
      {"302_query_only", "GET", nullptr, 302, "?page=2#x", "/api/v1/start?page=2", "GET", nullptr},
      {"302_non_ascii_as_utf8_escapes", "GET", nullptr, 302, "/api/v1/ç?q=ü", "/api/v1/%C3%A7?q=%C3%BC", "GET",
       nullptr},
      {"302_non_ascii_absolute", "GET", nullptr, 302, "https://localhost:{self}/api/v1/ş", "/api/v1/%C5%9F", "GET",
       nullptr},
      {"302_spaces_after_the_host", "GET", nullptr, 302, "/api/v1/a b?q=c d", "/api/v1/a%20b?q=c%20d", "GET", nullptr},
      {"302_escapes_kept", "GET", nullptr, 302, "/api/v1/%7e%2F?q=%41+b", "/api/v1/%7e%2F?q=%41+b", "GET", nullptr},
      {"301_post_continues_as_get", "POST", R"({"a":1})", 301, "landed", "/api/v1/landed", "GET", nullptr},
      {"302_post_continues_as_get", "POST", R"({"a":1})", 302, "landed", "/api/v1/landed", "GET", nullptr},
      {"303_post_continues_as_get", "POST", R"({"a":1})", 303, "landed", "/api/v1/landed", "GET", nullptr},
      {"303_put_continues_as_get", "PUT", R"({"a":1})", 303, "landed", "/api/v1/landed", "GET", nullptr},
      {"307_post_keeps_method_and_body", "POST", R"({"a":1})", 307, "landed", "/api/v1/landed", "POST", R"({"a":1})"},
      {"308_post_keeps_method_and_body", "POST", R"({"a":1})", 308, "landed", "/api/v1/landed", "POST", R"({"a":1})"},
  };
  TestPki pki = make_test_pki();
  const RedirectCase* current = nullptr;
  std::atomic<bool> redirected{false};
  int self_port = 0, other_port = 0;
  ScriptedServer other([](const Received&) { return json_reply(200, R"({"data":"other"})"); }, &pki);
  ScriptedServer service(
      [&](const Received&) {
        // Each case's first request is redirected; what follows it lands.
        if (redirected.exchange(true)) return json_reply(200, R"({"data":"landed"})");
        ScriptedReply reply = json_reply(current->status, "");
        reply.headers.emplace_back("Location", with_ports(current->location, self_port, other_port));
        return reply;
      },
      &pki);
  self_port = service.port();
  other_port = other.port();
  size_t seen = 0, elsewhere = 0;
  for (const auto& c : cases) {
    current = &c;
    redirected = false;
    TestHost host(service, std::chrono::seconds(5));
    host.hold_token("tok-1");
    auto result = host.call(c.method, "start", c.body ? Json::parse(c.body) : Json());
    auto got = service.received();
    if (c.landed_target) {
      EXPECT_EQ(payload_of(result), "landed") << c.name;
      ASSERT_EQ(got.size(), seen + 2) << c.name;
      const Received& landed = got[seen + 1];
      EXPECT_EQ(landed.target, c.landed_target) << c.name;
      EXPECT_EQ(landed.method, c.landed_method) << c.name;
      EXPECT_EQ(landed.body, c.landed_body ? c.landed_body : "") << c.name;
      EXPECT_EQ(landed.header("Content-Type") != nullptr, c.landed_body != nullptr) << c.name;
      ASSERT_TRUE(landed.header("X-API-Key")) << c.name;  // still the service: its headers go along
      EXPECT_EQ(*landed.header("X-Access-Token"), "tok-1") << c.name;
    } else {
      const ApiError& e = error_of(result);
      EXPECT_EQ(e.code, "NETWORK") << c.name;
      EXPECT_EQ(e.status, 0) << c.name;
      EXPECT_NE(e.message.find("redirected"), std::string::npos) << c.name << ": " << e.message;
      EXPECT_EQ(e.message.find("tok-1"), std::string::npos) << c.name << ": " << e.message;
      EXPECT_EQ(e.message.find(kTestKey), std::string::npos) << c.name << ": " << e.message;
      EXPECT_EQ(got.size(), seen + 1) << c.name << ": nothing more may reach the service";
    }
    EXPECT_EQ(other.received().size(), elsewhere) << c.name << ": nothing may reach another server";
    elsewhere = other.received().size();
    seen = got.size();
  }
  std::filesystem::remove_all(pki.dir);
}

// A hop that fails is a network failure, never the previous hop's 3xx: a user is not signed out by it.
TEST(ServiceCallRedirects, AFailingHopIsANetworkErrorAndKeepsTheSession) {
  struct Case {
    const char* name;
    const char* location;
  } cases[] = {
      {"hop_connection_dropped", "/api/v1/drop"},
      {"hop_never_answers", "/api/v1/hang"},
      {"hop_refused_scheme", "ftp://127.0.0.1/api/v1/me"},
      {"hop_not_a_url", "https://[::1/x"},
  };
  const Case* current = nullptr;
  ScriptedServer server([&](const Received& r) {
    ScriptedReply reply = json_reply(302, "");
    if (r.path == "/api/v1/auth/me") reply.headers.emplace_back("Location", current->location);
    if (r.path == "/api/v1/drop") reply.drop = true;
    if (r.path == "/api/v1/hang") reply.hang = true;
    return reply;
  });
  for (const auto& c : cases) {
    current = &c;
    TestHost host(server, std::chrono::milliseconds(1500));
    host.hold_token("keep");
    const ApiError& e = error_of(session_check(*host.state));
    EXPECT_EQ(e.code, "NETWORK") << c.name << ": " << e.message;
    EXPECT_EQ(e.status, 0) << c.name;
    EXPECT_EQ(host.state->token.snapshot(), "keep") << c.name;
    EXPECT_EQ(host.stored(), "keep") << c.name;
  }
}

// ---- requests that change something are never sent twice ---------------------------------------

TEST(ServiceCallResend, ChangingRequestsAreSentOnceEvenWhenAKeptConnectionCloses) {
  struct Case {
    const char* name;
    const char* method;
  } cases[] = {
      {"post", "POST"}, {"patch", "PATCH"}, {"delete", "DELETE"}, {"put", "PUT"}, {"extension", "PURCHASE"},
  };
  for (const auto& c : cases) {
    // The service reads a changing request that arrives on a kept-alive connection and then closes
    // that connection without answering, as a server timing out an idle connection does.
    ScriptedServer server([](const Received& r) {
      ScriptedReply reply = json_reply(200, R"({"data":"done"})");
      if (r.method != "GET" && r.nth_on_connection > 1) reply.drop = true;
      return reply;
    });
    TestHost host(server, std::chrono::seconds(5));
    EXPECT_EQ(payload_of(host.call("GET", "warm")), "done") << c.name;
    auto result = host.call(c.method, "wallet/topup", Json{{"amount", 100}});
    int sent = 0;
    for (const auto& r : server.received()) sent += r.method == c.method;
    EXPECT_EQ(sent, 1) << c.name;
    if (transport_chooses_its_connections())
      EXPECT_EQ(payload_of(result), "done") << c.name;
    else  // Wine: the kept connection was taken; the request is lost once and never sent again
      EXPECT_EQ(error_of(result).code, "NETWORK") << c.name;
    // The connection the changing request opened is kept for the calls after it.
    EXPECT_EQ(payload_of(host.call("GET", "after")), "done") << c.name;
  }
}

TEST(ServiceCallResend, AChangingRequestDroppedOnItsOwnConnectionFailsOnce) {
  ScriptedServer server([](const Received& r) {
    ScriptedReply reply = json_reply(200, R"({"data":"done"})");
    reply.drop = r.method == "POST";
    return reply;
  });
  TestHost host(server, std::chrono::seconds(5));
  EXPECT_EQ(error_of(host.call("POST", "wallet/transfer", Json{{"amount", 5}})).code, "NETWORK");
  EXPECT_EQ(server.received().size(), 1u);
}

// ---- header values and captured tokens ----------------------------------------------------------

TEST(ServiceCallHeaders, ControlCharactersNeverReachTheWire) {
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"cr_lf", "abc\r\nX-Injected: 1"},
      {"lone_lf", "abc\nX: 1"},
      {"nul", std::string("ab\0c", 4)},
      {"tab", "ab\tc"},
      {"escape", "ab\x1b[0m"},
      {"delete", "ab\x7f"},
      {"unit_separator", "ab\x1f"},
      // Held from an earlier run: libcurl would send these bytes raw, WinHTTP re-encode or trim them.
      {"utf8", "tök"},
      {"latin1_byte", "t\xf6k"},
      {"leading_space", " tok"},
      {"trailing_space", "tok "},
      {"spaces_only", "  "},
  };
  ScriptedServer server([](const Received&) { return json_reply(200, "{}"); });
  for (const auto& c : cases) {
    TestHost host(server);
    host.hold_token(c.token);
    const ApiError& e = error_of(host.call("GET", "licenses"));
    EXPECT_EQ(e.code, "NETWORK") << c.name;
    EXPECT_EQ(e.status, 0) << c.name;
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(header_value_ok("Bearer abc.DEF-123_~+/="));
  EXPECT_TRUE(header_value_ok("Bearer "));
  // Non-ASCII bytes: libcurl sends them raw, WinHTTP would encode them once more.
  EXPECT_FALSE(header_value_ok("çğış"));
}

// A token is taken only when every transport sends it back byte for byte: printable ASCII, with no
// space at either end (HTTP trims those, and libcurl drops a header of spaces alone). The empty token is
// taken: it is sent as the scheme word alone and an empty access-token header.
TEST(ServiceCallHeaders, OnlyATokenEveryTransportSendsBackAsItIsIsTaken) {
  struct Case {
    const char* name;
    const char* body;
    const char* taken;  // the token held afterwards and sent with the next call; nullptr: "old" stays
  } cases[] = {
      {"cr_lf", R"({"data":{"token":"new\r\ntoken"}})", nullptr},
      {"lf", R"({"data":{"token":"new\ntoken"}})", nullptr},
      {"nul", R"({"data":{"token":"new\u0000token"}})", nullptr},
      {"tab", R"({"data":{"token":"new\ttoken"}})", nullptr},
      {"delete", R"({"data":{"token":"new\u007ftoken"}})", nullptr},
      {"start_of_heading", R"({"data":{"token":"\u0001"}})", nullptr},
      {"utf8_letters", R"({"data":{"token":"tökén-ş"}})", nullptr},
      {"no_break_space", R"({"data":{"token":"a\u00a0b"}})", nullptr},
      {"emoji", R"({"data":{"token":"t😀"}})", nullptr},
      {"leading_space", R"({"data":{"token":" abc"}})", nullptr},
      {"trailing_space", R"({"data":{"token":"abc "}})", nullptr},
      {"spaces_only", R"({"data":{"token":"   "}})", nullptr},
      {"one_space", R"({"data":{"token":" "}})", nullptr},
      {"plain", R"({"data":{"token":"4|aZ09.-_~+/="}})", "4|aZ09.-_~+/="},
      {"inner_space", R"({"data":{"token":"a b"}})", "a b"},
      {"all_printable_ascii", R"({"data":{"token":"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"}})",
       "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"empty", R"({"data":{"token":""}})", ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received& r) {
      return json_reply(200, r.path == "/api/v1/auth/login" ? c.body : R"({"data":"me"})");
    });
    TestHost host(server);
    host.hold_token("old");
    EXPECT_TRUE(std::holds_alternative<Json>(host.call("POST", "auth/login", Json::object()))) << c.name;
    const std::string want = c.taken ? c.taken : "old";
    EXPECT_EQ(host.state->token.snapshot(), want) << c.name;
    EXPECT_EQ(host.stored(), want) << c.name;
    // The next call carries exactly the token held, in both headers.
    EXPECT_EQ(payload_of(host.call("GET", "auth/me")), "me") << c.name;
    const Received next = server.received().back();
    ASSERT_TRUE(next.header("X-Access-Token")) << c.name;
    EXPECT_EQ(*next.header("X-Access-Token"), want) << c.name;
    ASSERT_TRUE(next.header("Authorization")) << c.name;
    EXPECT_EQ(*next.header("Authorization"), "Bearer " + want) << c.name;
  }
}

// ---- bursts ----------------------------------------------------------------------------------------

TEST(ServiceCallBurst, AfterABurstOnlyAFewConnectionsStayOpen) {
  constexpr int kCalls = 300;  // the service side shares this process's open-file limit
  ScriptedServer server(
      [](const Received& r) {
        ScriptedReply reply = json_reply(200, R"({"data":")" + r.path + "\"}");
        reply.delay_ms = 300;  // long enough for all of them to be in flight together
        return reply;
      },
      many_at_once_wire());
  TestHost host(server);
  CommandTable table(host.state, std::make_shared<TaskRunner>());
  std::mutex m;
  std::condition_variable done;
  int answered = 0, ok = 0;
  for (int i = 0; i < kCalls; ++i)
    table.dispatch("api", {{"method", "GET"}, {"path", "item/" + std::to_string(i)}}, [&, i](Answer a) {
      std::lock_guard<std::mutex> lock(m);
      ++answered;
      // Its own answer, not another call's: many exchanges share the session and its connections.
      ok += a.ok && a.value == Json("/api/v1/item/" + std::to_string(i));
      done.notify_all();
    });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return answered == kCalls; }));
  }
  EXPECT_EQ(ok, kCalls);
  // Under Wine every call of the burst answering is what holds; how many connections WinHTTP opens for
  // it and keeps afterwards is Wine's own pool policy.
  if (!transport_chooses_its_connections()) return;
  EXPECT_GT(server.connections(), 100);  // the burst did open many connections
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Kept for reuse: a bounded number, not one per call of the burst.
  EXPECT_LE(server.open_connections(), 128);
}

// ---- answers a broken or hostile service may send -----------------------------------------------

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ServiceCallAnswers, OversizedAndDeeplyNestedAnswersNeverTakeTheHostDown) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string expect;  // the payload JSON, or an error object JSON
    bool error;
  };
  auto make = [](int status, std::string body, bool no_length = false) {
    ScriptedReply r = json_reply(status, std::move(body));
    r.no_length = no_length;
    return r;
  };
  const std::string big(kMaxAnswerBytes + 1, ' ');
  const std::string deep_data = R"({"data":)" + nested(100000) + "}";
  const Case cases[] = {
      {"nested_100000_deep_success", make(200, deep_data), "null", false},
      {"nested_100000_deep_failure", make(500, R"({"message":)" + nested(100000) + "}"),
       R"({"code":"API","status":500,"message":"Error","errors":null})", true},
      {"nested_just_past_the_limit", make(200, nested(kMaxJsonNesting + 1)), "null", false},
      {"nested_at_the_limit", make(200, R"({"data":)" + nested(kMaxJsonNesting - 1) + "}"), nested(kMaxJsonNesting - 1),
       false},
      {"brackets_inside_strings_do_not_count", make(200, R"({"data":")" + std::string(5000, '[') + R"(\""})"),
       Json(std::string(5000, '[') + "\"").dump(), false},
      {"nul_after_the_json", make(200, std::string(R"({"data":1})") + '\0' + "junk"), "null", false},
      {"larger_than_the_cap_with_length", make(200, big), "", true},
      {"larger_than_the_cap_without_length", make(200, big, true), "", true},
      {"just_under_the_cap", make(200, R"({"data":"x"})" + std::string(1 << 20, ' ')), R"("x")", false},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const Received&) { return c.reply; });
    TestHost host(server, std::chrono::seconds(20));
    auto result = host.call("GET", "licenses");
    if (std::string(c.name).starts_with("larger_than")) {
      const ApiError& e = error_of(result);
      EXPECT_EQ(e.code, "NETWORK") << c.name;
      EXPECT_EQ(e.status, 0) << c.name;
      EXPECT_NE(e.message.find("larger than 32 MiB"), std::string::npos) << c.name << ": " << e.message;
    } else if (c.error) {
      EXPECT_EQ(error_of(result).to_json(), Json::parse(c.expect)) << c.name;
    } else {
      EXPECT_EQ(payload_of(result), Json::parse(c.expect)) << c.name;
    }
  }
}

TEST(ServiceCallAnswers, ARequestThatCannotBeBuiltIsANetworkErrorAndSendsNothing) {
  ScriptedServer server([](const Received&) { return json_reply(200, R"({"data":1})"); });
  TestHost host(server);
  const std::string cases[] = {
      std::string(9u << 20, 'a'),  // longer than libcurl takes a URL
      "a?" + std::string(9u << 20, 'q'),
  };
  for (const auto& path : cases) {
    const ApiError& e = error_of(host.call("GET", path));
    EXPECT_EQ(e.code, "NETWORK") << path.size();
    EXPECT_EQ(e.status, 0) << path.size();
    // The same bound and words on every transport.
    EXPECT_EQ(e.message, "URL rejected: longer than 8 MB") << path.size();
  }
  EXPECT_TRUE(server.received().empty());
}

// An answer whose first header line is folded (starts with a space), after ordinary answers on the same
// connection. Debian 12's libcurl read freed memory on it when an easy handle was reused; the checking
// build of these tests reports that. Whatever the transport makes of such an answer, the calls around it
// are answered as usual. Wine's WinHTTP waits on such a head until the time limit, so the limit here is
// shorter than the real one: three rounds of 45 s made this the longest case of the Windows run.
TEST(ServiceCallAnswers, AFoldedHeaderLineAfterEarlierAnswersLeavesTheHostSound) {
  ScriptedServer server([](const Received& r) {
    ScriptedReply reply = json_reply(200, R"({"data":"plain"})");
    if (r.path.ends_with("/folded")) reply.headers.insert(reply.headers.begin(), {" folded", "onto nothing"});
    return reply;
  });
  TestHost host(server, std::chrono::seconds(10));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(payload_of(host.call("GET", "licenses")), Json("plain")) << round;
    CallResult folded = host.call("GET", "folded");
    if (const ApiError* e = std::get_if<ApiError>(&folded))
      EXPECT_EQ(e->code, "NETWORK") << round << ": " << e->message;
    else  // unfolded by the transport, or a head it could not read: no body (null)
      EXPECT_TRUE(std::get<Json>(folded) == Json("plain") || std::get<Json>(folded).is_null()) << round;
  }
  EXPECT_EQ(payload_of(host.call("GET", "licenses")), Json("plain"));
}

}  // namespace
}  // namespace zelvano::test
