// What a careless or hostile client can send the simulator: each case runs the real program and ends by
// checking it is still there, and every simulator here must end with its own exit, not a signal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <latch>

#include "sim_support.hpp"

using namespace simtest;

namespace {

struct Answer {
  int status = 0;
  std::string head, body;
  json json_body;
  std::string header(const std::string& name) const {
    std::string lower_head = head, n = "\r\n" + name + ":";
    for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower_head.find(n);
    if (at == std::string::npos) return {};
    auto start = at + n.size(), end = head.find("\r\n", start);
    return trim_text(head.substr(start, end - start));
  }
  static std::string trim_text(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
  }
};

Answer parse_answer(const std::string& raw) {
  Answer a;
  auto sep = raw.find("\r\n\r\n");
  a.head = raw.substr(0, sep);
  a.body = sep == std::string::npos ? "" : raw.substr(sep + 4);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(raw.c_str() + 9);
  a.json_body = json::parse(a.body, nullptr, false);
  return a;
}

// One request with exactly these bytes after the request line and Host header.
Answer send_raw(const Simulator& s, const std::string& request_line, const std::vector<std::string>& headers,
                const std::string& body = "") {
  std::string r = request_line + "\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  for (auto& h : headers) r += h + "\r\n";
  r += "Connection: close\r\n\r\n" + body;
  auto got = raw_exchange(s, r);
  return got ? parse_answer(*got) : Answer{};
}

// The simulator still answers a plain request after whatever came before.
void expect_alive(const Simulator& s, const std::string& what) {
  EXPECT_EQ(s.api("POST", "auth/login", json::object()).first, 422) << "the simulator stopped answering after " << what;
}

// The JSON error shape every refusal has: success false and a non-empty text message.
void expect_error_shape(const Answer& a, const std::string& what) {
  ASSERT_TRUE(a.json_body.is_object()) << what << ": not JSON: " << a.body.substr(0, 200);
  EXPECT_EQ(a.json_body.value("success", true), false) << what;
  EXPECT_FALSE(a.json_body.value("message", "").empty()) << what;
  EXPECT_NE(a.header("Content-Type").find("application/json"), std::string::npos) << what;
}

std::string token_header(const std::string& token) { return "Authorization: Bearer " + token; }

}  // namespace

TEST(SimulatorSurvives, VeryLongFieldsAreRefusedWithoutCrashing) {
  Simulator s;
  const std::string token = s.login("demo", "demo1234");
  const std::string huge(28000, 'a');
  struct Case {
    const char* path;
    json body;
    const char* field;
  } cases[] = {
      {"auth/register", {{"username", "uzun_eposta"}, {"email", huge + "@x.com"}, {"password", "secret99"}}, "email"},
      {"auth/register", {{"username", "uzun_eposta2"}, {"email", "a@" + huge}, {"password", "secret99"}}, "email"},
      {"licenses/101/domain", {{"domain", huge + ".com"}}, "domain"},
      {"purchases/buy", {{"urun_id", 4}, {"domain", huge + ".com"}}, "domain"},
      {"purchases/buy", {{"urun_id", 1}, {"subdomain", huge}}, "subdomain"},
      {"profile/update",
       {{"phone", ""}, {"discord", ""}, {"email", huge + "@x.com"}, {"current_password", "demo1234"}},
       "email"},
      {"webmail", {{"local", huge}, {"domain", "ornekmagaza.com.tr"}, {"password", "secret99"}}, "local"},
  };
  for (const auto& c : cases) {
    auto [status, body] = s.api("POST", c.path, c.body, token);
    EXPECT_EQ(status, 422) << c.path << " " << body.dump().substr(0, 200);
    EXPECT_TRUE(body["errors"].contains(c.field)) << c.path << ": " << body.dump().substr(0, 200);
    expect_alive(s, c.path);
  }
  // The longest target the HTTP layer takes reaches the routing, which must not recurse on it either.
  Answer a = send_raw(s, "GET /api/v1/" + std::string(8000, 'x') + " HTTP/1.1", {"X-API-Key: " + s.key()});
  EXPECT_EQ(a.status, 404);
  expect_alive(s, "a long path");
  EXPECT_EQ(s.stop(), 0);
}

TEST(SimulatorSurvives, BodiesAreCappedBeforeTheyAreRead) {
  Simulator s;
  const std::string key = "X-API-Key: " + s.key();
  const std::string big(2 << 20, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      // No body is sent at all: an answer proves the size was judged from the header alone.
      {"announced too large", {key, "Content-Type: application/json", "Content-Length: 2097152"}, "", 413},
      {"announced too large, no key", {"Content-Type: application/json", "Content-Length: 2097152"}, "", 401},
      {"chunked past the cap", {key, "Content-Type: application/json", "Transfer-Encoding: chunked"}, "", 413},
      {"just under the cap", {key, "Content-Type: application/json"}, "{}" + std::string((1 << 20) - 2, ' '), 422},
  };
  for (auto& c : cases) {
    std::string body = c.body;
    if (std::string(c.name).find("chunked") != std::string::npos) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", big.size());
      body = size + big + "\r\n0\r\n\r\n";
    } else if (!body.empty()) {
      c.headers.push_back("Content-Length: " + std::to_string(body.size()));
    }
    Answer a = send_raw(s, "POST /api/v1/auth/login HTTP/1.1", c.headers, body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
    expect_error_shape(a, c.name);
  }
  json log = s.control("GET", "requests")["requests"];
  for (const auto& r : log)
    EXPECT_LE(r["body"].get<std::string>().size(), 64u << 10) << "a logged body is cut to 64 KiB";
  expect_alive(s, "large bodies");
}

TEST(SimulatorSurvives, TheRequestLogStaysBoundedAndServesAnyBytes) {
  Simulator s;
  const std::string key = "X-API-Key: " + s.key();
  // Bytes that are not UTF-8, in a header and in a body.
  Answer a = send_raw(s, "POST /api/v1/auth/login HTTP/1.1",
                      {key, "X-Note: caf\xe9", "Content-Type: application/json", "Content-Length: 4"}, "\xff\xfe{}");
  EXPECT_EQ(a.status, 400);
  expect_error_shape(a, "a body that is not UTF-8");
  auto c = s.client();
  auto log = c->Get("/__control/requests");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  json entries = json::parse(log->body, nullptr, false);
  ASSERT_FALSE(entries.is_discarded()) << "the log answer is not JSON";
  ASSERT_EQ(entries["requests"].size(), 1u);

  // Many more requests than the log keeps: the oldest go, the newest stay.
  constexpr int kThreads = 8, kEach = 260;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto cl = s.client();
      cl->set_keep_alive(true);
      for (int i = 0; i < kEach; ++i) cl->Get(("/api/v1/auth/me?n=" + std::to_string(t * kEach + i)).c_str());
    });
  for (auto& t : threads) t.join();
  auto last = c->Get("/api/v1/auth/me?n=last");
  ASSERT_TRUE(last);
  json kept = s.control("GET", "requests")["requests"];
  EXPECT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.back()["query"], "n=last");

  // Large bodies count against a byte limit as well: each is kept cut to 64 KiB, and 300 of them
  // would be more than the 16 MiB the log holds.
  s.control("POST", "reset");
  const json large = std::string(70000, 'x');
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 75; ++i) s.api("POST", "auth/login", large);
    });
  for (auto& t : senders) t.join();
  json big = s.control("GET", "requests")["requests"];
  ASSERT_FALSE(big.empty());
  EXPECT_LT(big.size(), 300u);
  size_t total = 0;
  for (const auto& r : big) {
    total += r["body"].get<std::string>().size();
    EXPECT_EQ(r["body"].get<std::string>().size(), 64u << 10);
    EXPECT_EQ(r["body_bytes"], 70002);
  }
  EXPECT_LE(total, 16u << 20);
  expect_alive(s, "a full log");
}

TEST(SimulatorSurvives, SilentConnectionsDoNotStarveOthers) {
  Simulator s;
  std::string token = s.login("demo", "demo1234");
  // 50 connections that stop in the middle of their request line, then 300 that never say anything:
  // each would hold a worker of a fixed pool until it timed out.
  std::vector<std::pair<SSL_CTX*, BIO*>> halfway;
  for (int i = 0; i < 50; ++i) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, s.ca().c_str(), nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(s.port())).c_str());
    ASSERT_EQ(BIO_do_connect(bio), 1);
    ASSERT_EQ(BIO_do_handshake(bio), 1);
    ASSERT_GT(BIO_write(bio, "GET /api/v1/lic", 15), 0);
    halfway.emplace_back(ctx, bio);
  }
  std::vector<int> silent;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    silent.push_back(fd);
  }
  // A generous deadline, not a speed target: starved, the request waits for the silent ones to time out.
  auto c = s.client();
  c->set_connection_timeout(3, 0);
  c->set_read_timeout(3, 0);
  auto r = c->Get("/api/v1/licenses?limit=8", {{"X-API-Key", s.key()}, {"X-Access-Token", token}});
  ASSERT_TRUE(r) << "a normal request was starved by idle connections";
  EXPECT_EQ(r->status, 200);
  for (int fd : silent) ::close(fd);
  for (auto [ctx, bio] : halfway) {
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST(SimulatorSurvives, EveryErrorIsJsonInTheAskedLanguage) {
  Simulator s;
  const std::string key = "X-API-Key: " + s.key();
  const std::string token = s.login("demo", "demo1234");
  struct Case {
    const char* name;
    std::string request_line;
    std::vector<std::string> headers;
    int status;
    std::string message_part;
    std::string allow;
  } cases[] = {
      {"a request line that is not HTTP", "HELLO", {}, 400, "anlaşılamadı", ""},
      {"a target over 8 KiB", "GET /api/v1/" + std::string(9000, 'x') + " HTTP/1.1", {}, 414, "çok uzun", ""},
      {"an unknown path, English",
       "GET /api/v1/nope HTTP/1.1",
       {key, "Accept-Language: en"},
       404,
       "does not exist",
       ""},
      {"a known path, wrong method",
       "PUT /api/v1/tickets HTTP/1.1",
       {key, "Content-Length: 0"},
       405,
       "yöntem",
       "GET, HEAD, POST"},
      {"a known path, wrong method, English",
       "DELETE /api/v1/profile/update HTTP/1.1",
       {key, "Accept-Language: en", "Content-Length: 0"},
       405,
       "method",
       "POST"},
      {"a session that is not there",
       "GET /api/v1/auth/me HTTP/1.1",
       {key, "Accept-Language: en"},
       401,
       "sign in again",
       ""},
  };
  for (const auto& c : cases) {
    Answer a = send_raw(s, c.request_line, c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
    expect_error_shape(a, c.name);
    EXPECT_NE(a.json_body.value("message", "").find(c.message_part), std::string::npos)
        << c.name << ": " << a.json_body.dump();
    EXPECT_EQ(a.header("Allow"), c.allow) << c.name;
  }

  // A request the HTTP layer cannot take after one the service answered, on the same connection.
  auto both = raw_exchange(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\nHELLO\r\n\r\n");
  ASSERT_TRUE(both);
  auto second = both->find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << *both;
  Answer after_good = parse_answer(both->substr(second));
  EXPECT_EQ(after_good.status, 400);
  expect_error_shape(after_good, "a bad request after a good one");

  // Members of the wrong type are refused by name, and nothing is saved.
  struct Typed {
    const char* path;
    json body;
    const char* field;
  } typed[] = {
      {"profile/update", {{"phone", 5551234}, {"discord", "demo#1"}}, "phone"},
      {"profile/update", {{"phone", "0555"}, {"discord", json::array()}}, "discord"},
      {"tickets", {{"subject", json::object()}, {"message", "m"}, {"category", "Genel"}}, "subject"},
      {"wallet/coupon", {{"code", 50}}, "code"},
      {"mobile/announcements/31/comment", {{"yorum", 12345}}, "yorum"},
      {"auth/register", {{"username", 42}, {"email", "x@y.com"}, {"password", "secret99"}}, "username"},
  };
  json before = s.api("GET", "profile", nullptr, token).second["data"];
  for (const auto& t : typed) {
    auto [status, body] = s.api("POST", t.path, t.body, token, "en");
    EXPECT_EQ(status, 422) << t.path << ": " << body.dump();
    ASSERT_TRUE(body["errors"].contains(t.field)) << t.path << ": " << body.dump();
    EXPECT_EQ(body["errors"][t.field][0], "This field must be text.");
  }
  EXPECT_EQ(s.api("GET", "profile", nullptr, token).second["data"], before) << "a refused update changed the profile";
  expect_alive(s, "error answers");
}

TEST(SimulatorSurvives, LengthsCountCharactersNotBytes) {
  Simulator s;
  const std::string token = s.login("demo", "demo1234");
  struct Case {
    const char* path;
    json body;
    int status;
  } cases[] = {
      // Three Turkish letters are six bytes: still three characters, too short for a password.
      {"auth/register", {{"username", "kisa_sifre"}, {"email", "k1@example.com"}, {"password", "çğü"}}, 422},
      {"auth/register", {{"username", "alti_harf"}, {"email", "k2@example.com"}, {"password", "çğüşöı"}}, 200},
      {"profile/password", {{"current_password", "demo1234"}, {"new_password", "ığüşö"}}, 422},
      {"webmail", {{"local", "kisa"}, {"domain", "ornekmagaza.com.tr"}, {"password", "şşş"}}, 422},
      // A mailbox password needs ten characters, letters and digits: "Şifre-123" is ten bytes but nine
      // characters; Turkish letters are letters.
      {"webmail", {{"local", "kisa1"}, {"domain", "ornekmagaza.com.tr"}, {"password", "Şifre-123"}}, 422},
      {"webmail", {{"local", "kisa2"}, {"domain", "ornekmagaza.com.tr"}, {"password", "ığüşöç-123"}}, 200},
      {"mobile/announcements/31/comment", {{"yorum", "öç"}}, 422},
      {"mobile/announcements/31/comment", {{"yorum", "öçü"}}, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.api("POST", c.path, c.body, token).first, c.status) << c.path << " " << c.body.dump();
}

TEST(SimulatorSurvives, SecondFactorTriesResendsAndExpiry) {
  Simulator s;
  auto login = [&] {
    auto [st, b] =
        s.api("POST", "auth/login", {{"username", "ikiadim"}, {"email", "ikiadim"}, {"password", "guvenli2fa"}});
    EXPECT_EQ(st, 200);
    return b["data"]["challenge"].get<std::string>();
  };
  auto code = [&] { return s.control("GET", "codes")["codes"]["ikiadim@zelvano.test"].back().get<std::string>(); };
  auto verify = [&](const std::string& ch, const std::string& c) {
    return s.api("POST", "auth/verify", {{"challenge", ch}, {"code", c}}).first;
  };
  auto wrong = [&] { return code() == "000000" ? std::string("111111") : std::string("000000"); };

  // Five wrong codes per challenge, whatever resends come between them; the sixth ends it.
  std::string ch = login();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verify(ch, wrong()), 401);
  auto early = s.api("POST", "auth/resend", {{"challenge", ch}}, "", "en");
  EXPECT_EQ(early.first, 429) << "a second code within 30 s";
  EXPECT_NE(early.second.value("message", "").find("30 seconds"), std::string::npos) << early.second.dump();
  s.control("POST", "clock", {{"advance_seconds", 31}});
  EXPECT_EQ(s.api("POST", "auth/resend", {{"challenge", ch}}).first, 200);
  EXPECT_EQ(s.api("POST", "auth/resend", {{"challenge", ch}}).first, 429) << "the wait starts again";
  EXPECT_EQ(verify(ch, wrong()), 401);
  EXPECT_EQ(verify(ch, wrong()), 401);
  EXPECT_EQ(verify(ch, wrong()), 401) << "the sixth wrong code";
  EXPECT_EQ(verify(ch, code()), 422) << "the sixth wrong code ended the challenge";

  // After five wrong codes the right one still signs in.
  ch = login();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(ch, wrong()), 401);
  EXPECT_EQ(verify(ch, code()), 200);

  // A challenge runs out after ten minutes, even with the right code.
  ch = login();
  s.control("POST", "clock", {{"advance_seconds", 601}});
  EXPECT_EQ(verify(ch, code()), 422);

  // A session unused for a day is over; one in use stays.
  std::string used = s.login("demo", "demo1234"), unused = s.login("demo", "demo1234");
  for (int i = 0; i < 3; ++i) {
    s.control("POST", "clock", {{"advance_seconds", 10 * 3600}});
    EXPECT_EQ(s.api("GET", "auth/me", nullptr, used).first, 200);
  }
  EXPECT_EQ(s.api("GET", "auth/me", nullptr, unused).first, 401);
  // The codes the control API reports stay bounded per address.
  for (int i = 0; i < 15; ++i) {
    s.control("POST", "clock", {{"advance_seconds", 31}});
    s.api("POST", "auth/resend", {{"challenge", login()}});
  }
  EXPECT_LE(s.control("GET", "codes")["codes"]["ikiadim@zelvano.test"].size(), 10u);
}

TEST(SimulatorSurvives, ChangeDomainTakesTheFieldAsTyped) {
  Simulator s;
  const std::string token = s.login("demo", "demo1234");
  auto licence = [&](long id) {
    const json list = s.api("GET", "licenses", nullptr, token).second["data"];
    for (const auto& l : list)
      if (l["id"] == id) return l;
    return json();
  };
  ASSERT_EQ(s.api("POST", "purchases/buy", {{"urun_id", 1}, {"subdomain", "kampanya"}}, token).first, 200);
  json sub = s.api("GET", "licenses", nullptr, token).second["data"][0];
  const long sub_id = sub["id"];
  const std::string sub_domain = sub["domain"];
  struct Case {
    long id;
    std::string typed;
    int status;
    std::string saved;  // empty: the row must keep what it had
  } cases[] = {
      {101, "  Tasindi.COM ", 200, "tasindi.com"},
      {101, "https://tasindi.com/", 422, ""},
      {101, "tasindi.com/yol", 422, ""},
      {101, "", 422, ""},
      {sub_id, sub_domain, 200, sub_domain},
      {sub_id, "ikinci." + sub_domain.substr(sub_domain.find('.') + 1), 200,
       "ikinci." + sub_domain.substr(sub_domain.find('.') + 1)},
  };
  for (const auto& c : cases) {
    const std::string had = licence(c.id).value("domain", "");
    auto [status, body] = s.api("POST", "licenses/" + std::to_string(c.id) + "/domain", {{"domain", c.typed}}, token);
    EXPECT_EQ(status, c.status) << "'" << c.typed << "': " << body.dump();
    if (status == 422) EXPECT_TRUE(body["errors"].contains("domain")) << body.dump();
    EXPECT_EQ(licence(c.id)["domain"], c.saved.empty() ? had : c.saved) << "'" << c.typed << "'";
  }
}
