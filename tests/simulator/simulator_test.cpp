// The simulator seen from the wire: start-up and shutdown, the key check, the control API, the payment
// page, isolation of two instances and many connections at once.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <functional>
#include <latch>

#include "sim_support.hpp"

using namespace simtest;
namespace fs = std::filesystem;

TEST(SimulatorProcess, IdentityKindFollowsTheOption) {
  const std::pair<std::vector<std::string>, int> cases[] = {{{"--control"}, EVP_PKEY_EC},
                                                            {{"--control", "--rsa"}, EVP_PKEY_RSA}};
  for (const auto& [args, kind] : cases) {
    Simulator s(random_key(), args);
    for (const char* file : {"ca.pem", "server.pem"}) {
      FILE* f = std::fopen((fs::path(s.ca()).parent_path() / file).c_str(), "r");
      ASSERT_TRUE(f) << file;
      X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
      std::fclose(f);
      ASSERT_TRUE(cert) << file;
      EXPECT_EQ(EVP_PKEY_base_id(X509_get0_pubkey(cert)), kind) << file << " " << args.back();
      X509_free(cert);
    }
    // The identity serves: a request over it is answered (401: no session).
    EXPECT_EQ(s.api("GET", "products").first, 401) << args.back();
  }
}

TEST(SimulatorProcess, OneConnectionCarriesManyRequests) {
  Simulator s;
  std::string requests;
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i) {
    requests += "GET /__control/codes HTTP/1.1\r\nHost: localhost:" + std::to_string(s.port()) + "\r\n";
    requests += i + 1 == kRequests ? "Connection: close\r\n\r\n" : "\r\n";
  }
  auto got = raw_exchange(s, requests);
  ASSERT_TRUE(got);
  int answers = 0;
  for (size_t at = got->find("HTTP/1.1 200"); at != std::string::npos; at = got->find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_EQ(answers, kRequests) << "every request on the one connection is answered";
}

TEST(SimulatorProcess, PrintsUrlAndCaFirstAndCleansUpOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    Simulator s;
    // By name: Wine's TLS matches no IP address in a certificate.
    EXPECT_TRUE(std::regex_match(s.url(), std::regex("https://localhost:[0-9]+"))) << s.url();
    ASSERT_TRUE(fs::exists(s.ca()));
    EXPECT_TRUE(s.process().wait_stdout("demo@zelvano.test")) << "demo accounts are listed at start";
    s.process().signal(sig);
    EXPECT_EQ(s.process().wait(), 0);
    EXPECT_FALSE(fs::exists(fs::path(s.ca()).parent_path())) << "temporary certificate folder left behind";
  }
}

TEST(SimulatorProcess, KeepsAGivenCertDirAndReusesItsCertificates) {
  TempFolder temp("zelvano-sim-certs");
  fs::path dir = temp.path() / "certs";  // the simulator makes the folder it is given
  std::string first_ca;
  {
    Simulator s(random_key(), {"--cert-dir", dir.string()});
    first_ca = s.ca();
    EXPECT_EQ(fs::path(s.ca()).parent_path(), dir);
    EXPECT_EQ(s.stop(), 0);
  }
  ASSERT_TRUE(fs::exists(dir / "ca.pem"));
  std::ifstream f(dir / "ca.pem");
  std::string before((std::istreambuf_iterator<char>(f)), {});
  Simulator again(random_key(), {"--cert-dir", dir.string()});
  EXPECT_EQ(again.api("POST", "auth/login", json::object()).first, 422) << "reused certificate must still verify";
  std::ifstream g(dir / "ca.pem");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), {}), before);
  again.stop();
  fs::remove_all(dir);
}

TEST(SimulatorProcess, RefusesToStartWithoutAUsableKey) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env_key;
  } cases[] = {
      {"no key at all", {}, "\x01unset"},
      {"empty environment key", {}, ""},
      {"key without prefix", {"--api-key", std::string(40, 'a')}, "\x01unset"},
      {"upper-case body", {"--api-key", "zdm_" + std::string(40, 'A')}, "\x01unset"},
  };
  for (auto& c : cases) {
    std::vector<std::string> argv = {ZELVANO_SIMULATOR_BIN, "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child p(argv, {{"ZELVANO_API_KEY", c.env_key}});
    EXPECT_NE(p.wait(), 0) << c.name;
    EXPECT_NE(p.all_stderr().find("API key"), std::string::npos) << c.name << ": " << p.all_stderr();
    EXPECT_EQ(p.all_stdout().find("url:"), std::string::npos) << c.name;
  }
}

TEST(SimulatorProcess, TakesTheKeyFromTheEnvironment) {
  std::string key = random_key();
  Child p({ZELVANO_SIMULATOR_BIN, "--port", "0"}, {{"ZELVANO_API_KEY", key}});
  EXPECT_EQ(p.next_line().rfind("url: ", 0), 0u);
  EXPECT_EQ(p.all_stdout().find(key), std::string::npos);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(SimulatorApi, ChecksTheKeyAndAnswersInTheAskedLanguage) {
  Simulator s;
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
    std::string message_part;
  } cases[] = {
      {"no key", {"Accept-Language: tr"}, 401, "API anahtarı"},
      {"wrong key", {"X-API-Key: " + random_key(), "Accept-Language: en"}, 401, "Invalid or missing API key"},
      {"right key, no session, English", {"X-API-Key: " + s.key(), "Accept-Language: en"}, 401, "sign in again"},
      {"right key, no session, Turkish", {"X-API-Key: " + s.key(), "Accept-Language: tr"}, 401, "tekrar giriş"},
      {"right key, bad token", {"X-API-Key: " + s.key(), "X-Access-Token: nope"}, 401, "tekrar giriş"},
  };
  for (auto& c : cases) {
    auto got = raw_exchange(s, get_request(s, "/api/v1/auth/me", c.headers));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name;
    json body = json::parse(got->substr(got->find("\r\n\r\n") + 4));
    EXPECT_NE(body.value("message", "").find(c.message_part), std::string::npos) << c.name << ": " << body.dump();
  }
  // The token is accepted in either header.
  std::string token = s.login("demo", "demo1234");
  for (auto header : {"Authorization: Bearer " + token, "X-Access-Token: " + token}) {
    auto got = raw_exchange(s, get_request(s, "/api/v1/auth/me", {"X-API-Key: " + s.key(), header}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->substr(0, 12), "HTTP/1.1 200") << header;
  }
}

TEST(SimulatorControl, LogsRequestsWithHeadersInWireOrder) {
  Simulator s;
  auto got = raw_exchange(s, get_request(s, "/api/v1/licenses?limit=8&x=a+b",
                                         {"X-API-Key: " + s.key(), "Accept: application/json", "Accept-Language: en",
                                          "X-Access-Token: t0k", "User-Agent: Zelvano-Clientarea/0.1"}));
  ASSERT_TRUE(got);
  s.api("POST", "auth/login", {{"username", "demo"}});
  json log = s.control("GET", "requests")["requests"];
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/v1/licenses");
  EXPECT_EQ(log[0]["query"], "limit=8&x=a+b");
  std::vector<std::string> names;
  for (auto& h : log[0]["headers"]) names.push_back(h[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-API-Key", "Accept", "Accept-Language", "X-Access-Token",
                                             "User-Agent", "Connection"}));
  EXPECT_EQ(log[0]["headers"][4][1], "t0k");
  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(json::parse(log[1]["body"].get<std::string>()), (json{{"username", "demo"}}));

  s.control("POST", "reset");
  EXPECT_TRUE(s.control("GET", "requests")["requests"].empty())
      << "reset clears the log and control calls are not logged";
}

TEST(SimulatorControl, ResetRestoresTheSeed) {
  Simulator s;
  std::string token = s.login("demo", "demo1234");
  ASSERT_EQ(s.api("POST", "wallet/coupon", {{"code", "HOSGELDIN50"}}, token).first, 200);
  EXPECT_EQ(s.api("POST", "wallet/coupon", {{"code", "HOSGELDIN50"}}, token).first, 422) << "coupons are one-time";
  s.control("POST", "reset");
  EXPECT_EQ(s.api("GET", "profile", nullptr, token).first, 401) << "sessions end with a reset";
  token = s.login("demo", "demo1234");
  EXPECT_EQ(s.api("GET", "profile", nullptr, token).second["data"]["credits"], 1250.5);
  EXPECT_EQ(s.api("POST", "wallet/coupon", {{"code", "HOSGELDIN50"}}, token).first, 200);
}

TEST(SimulatorControl, FaultsHitTheNextMatchingRequestsOnly) {
  Simulator s;
  std::string token = s.login("demo", "demo1234");
  s.control("POST", "fault",
            {{"path", "products"}, {"method", "GET"}, {"times", 2}, {"status", 500}, {"body", "<html>down</html>"}});
  auto r1 = s.client()->Get("/api/v1/products", {{"X-API-Key", s.key()}, {"X-Access-Token", token}});
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 500);
  EXPECT_EQ(r1->body, "<html>down</html>");
  EXPECT_EQ(s.api("POST", "products", json::object(), token).first, 405) << "other method is not faulted";
  EXPECT_EQ(s.api("GET", "products", nullptr, token).first, 500);
  EXPECT_EQ(s.api("GET", "products", nullptr, token).first, 200) << "times is used up";

  s.control("POST", "fault", {{"path", "licenses"}, {"times", 5}, {"status", 503}, {"body", {{"message", "busy"}}}});
  EXPECT_EQ(s.api("GET", "licenses", nullptr, token).second, (json{{"message", "busy"}}));
  s.control("POST", "fault", {{"path", "licenses"}, {"times", 0}});
  EXPECT_EQ(s.api("GET", "licenses", nullptr, token).first, 200) << "times 0 clears";

  s.control("POST", "fault", {{"path", "/api/v1/auth/me"}, {"drop", true}});
  auto dropped = raw_exchange(s, get_request(s, "/api/v1/auth/me", {"X-API-Key: " + s.key()}));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, "") << "a dropped request gets no answer at all";

  s.control("POST", "fault", {{"path", "auth/me"}, {"delay_ms", 50}});
  EXPECT_EQ(s.api("GET", "auth/me", nullptr, token).first, 200) << "a delay alone still answers normally";

  s.control("POST", "fault", {{"path", "auth/me"}, {"status", 204}});
  auto r204 = s.client()->Get("/api/v1/auth/me", {{"X-API-Key", s.key()}, {"X-Access-Token", token}});
  ASSERT_TRUE(r204);
  EXPECT_EQ(r204->status, 204);
  EXPECT_EQ(r204->body, "");
}

TEST(SimulatorControl, HangingRequestEndsWhenTheSimulatorStops) {
  Simulator s;
  s.control("POST", "fault", {{"path", "auth/me"}, {"hang", true}});
  std::thread caller([&] { EXPECT_FALSE(s.client()->Get("/api/v1/auth/me", {{"X-API-Key", s.key()}})); });
  while (s.control("GET", "requests")["requests"].empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.stop(), 0);
  caller.join();
}

TEST(SimulatorControl, AbsentWithoutTheControlSwitch) {
  Simulator s(random_key(), {});
  auto c = s.client();
  for (auto path : {"/__control/requests", "/__control/codes"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  auto r = c->Post("/__control/reset", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(SimulatorPayments, PayPageCreditsTheWalletOnceWithBonus) {
  Simulator s;
  std::string token = s.login("yeni", "yeni1234");
  auto [st, order] = s.api("POST", "payments/paytr", {{"amount", 100}}, token);
  ASSERT_EQ(st, 200) << order.dump();
  std::string id = order["data"]["order_id"].dump();
  std::string page_url = order["data"]["iframe_url"];
  EXPECT_EQ(page_url, s.url() + "/paytr/" + id);
  EXPECT_EQ(s.api("GET", "payments/status/" + id, nullptr, token).second["data"]["status"], "pending");

  auto c = s.client();
  auto page = c->Get(("/paytr/" + id).c_str(), {{"Accept-Language", "en-US,en;q=0.9"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form method=\"post\" action=\"/paytr/" + id + "\">"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find(">Pay</button>"), std::string::npos);

  for (int i = 0; i < 2; ++i) {
    auto paid = c->Post(("/paytr/" + id).c_str(), "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
  }
  EXPECT_EQ(s.api("GET", "payments/status/" + id, nullptr, token).second["data"]["status"], "paid");
  EXPECT_EQ(s.api("GET", "profile", nullptr, token).second["data"]["credits"], 105) << "100 + 5% bonus, once";
  EXPECT_EQ(s.api("GET", "payments", nullptr, token).second["data"].size(), 1u);

  // The control API pays too; another customer cannot see this order.
  auto [st2, order2] = s.api("POST", "payments/paytr", {{"amount", 10}}, token);
  std::string id2 = order2["data"]["order_id"].dump();
  EXPECT_EQ(s.control("POST", "pay/" + id2)["status"], "paid");
  EXPECT_EQ(s.api("GET", "payments/status/" + id2, nullptr, token).second["data"]["status"], "paid");
  std::string other = s.login("demo", "demo1234");
  EXPECT_EQ(s.api("GET", "payments/status/" + id2, nullptr, other).first, 404);
  EXPECT_EQ(c->Post("/__control/pay/999999", "{}", "application/json")->status, 404);
}

TEST(SimulatorConsole, ShowsRequestsAndCodesButNoSecrets) {
  Simulator s;
  std::string token = s.login("demo", "demo1234");
  s.api("POST", "auth/register",
        {{"username", "konsol_test"}, {"email", "k@example.com"}, {"password", "Gizli-Parola-9"}});
  auto [st, ch] =
      s.api("POST", "auth/login", {{"username", "ikiadim"}, {"email", "ikiadim"}, {"password", "guvenli2fa"}});
  ASSERT_EQ(st, 200);
  ASSERT_TRUE(s.process().wait_stdout("POST /api/v1/auth/login 200"));
  json codes = s.control("GET", "codes")["codes"];
  ASSERT_EQ(codes["ikiadim@zelvano.test"].size(), 1u);
  std::string code = codes["ikiadim@zelvano.test"][0];
  EXPECT_TRUE(s.process().wait_stdout(code)) << "the e-mailed code is shown on the console";
  std::string out = s.process().all_stdout();
  EXPECT_EQ(out.find(s.key()), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(out.find("Gizli-Parola-9"), std::string::npos);
  EXPECT_EQ(out.find(ch["data"]["challenge"].get<std::string>()), std::string::npos);
}

TEST(SimulatorIsolation, TwoInstancesSideBySideDoNotInterfere) {
  Simulator a, b;
  ASSERT_NE(a.port(), b.port());
  std::string ta = a.login("demo", "demo1234");
  EXPECT_EQ(b.api("GET", "auth/me", nullptr, ta).first, 401) << "a token of one instance is unknown to the other";
  ASSERT_EQ(a.api("POST", "wallet/coupon", {{"code", "ZELVANO100"}}, ta).first, 200);
  std::string tb = b.login("demo", "demo1234");
  EXPECT_EQ(b.api("GET", "profile", nullptr, tb).second["data"]["credits"], 1250.5);
  EXPECT_EQ(b.api("POST", "wallet/coupon", {{"code", "ZELVANO100"}}, tb).first, 200);
  EXPECT_EQ(a.api("GET", "profile", nullptr, ta).second["data"]["credits"], 1350.5);
  EXPECT_EQ(b.api("POST", "auth/login", json::object()).first, 422);
  // Each has its own CA: a client trusting only one of them cannot reach the other.
  httplib::SSLClient cross("127.0.0.1", b.port());
  cross.set_ca_cert_path(a.ca().c_str());
  cross.enable_server_certificate_verification(true);
  EXPECT_FALSE(cross.Get("/"));
  EXPECT_EQ(a.control("GET", "requests")["requests"].size(), 3u) << "b's requests are not in a's log";
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.api("GET", "auth/me", nullptr, tb).first, 200) << "stopping one leaves the other running";
}

TEST(SimulatorLoad, AnswersTwoHundredOpenConnectionsAtOnce) {
  Simulator s;
  std::string token = s.login("demo", "demo1234");
  constexpr int kClients = 200;
  std::latch all_connected(kClients);
  std::atomic<int> first_ok{0}, second_ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      auto c = s.client();
      c->set_keep_alive(true);
      c->set_connection_timeout(60, 0);
      httplib::Headers h = {{"X-API-Key", s.key()}, {"X-Access-Token", token}};
      auto r = c->Get("/api/v1/auth/me", h);
      if (r && r->status == 200) ++first_ok;
      all_connected.count_down();
      all_connected.wait();  // every connection is open now; each asks again on it
      auto r2 = c->Get("/api/v1/licenses?limit=8", h);
      if (r2 && r2->status == 200) ++second_ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(first_ok.load(), kClients);
  EXPECT_EQ(second_ok.load(), kClients);
}

TEST(SimulatorControl, ActsOutEachAnswerTheClientHandles) {
  Simulator s;
  const std::string token = s.login("demo", "demo1234");
  struct Case {
    const char* name;
    json fault;
    std::string method, path;
    json body;
    std::function<void(int, const json&)> check;
  } cases[] = {
      {"sign-in answer without user",
       {{"path", "auth/login"}, {"omit", {"/data/user"}}},
       "POST",
       "auth/login",
       {{"username", "demo"}, {"password", "demo1234"}},
       [&](int st, const json& b) {
         EXPECT_EQ(st, 200);
         EXPECT_FALSE(b["data"].contains("user")) << b.dump();
         EXPECT_EQ(s.api("GET", "auth/me", nullptr, b["data"]["token"]).first, 200) << "the session is real";
       }},
      {"webmail with no domains",
       {{"path", "webmail"}, {"method", "GET"}, {"set", {{"/data/domains", json::array()}}}},
       "GET",
       "webmail",
       nullptr,
       [](int st, const json& b) {
         EXPECT_EQ(st, 200);
         EXPECT_EQ(b["data"]["domains"], json::array());
         EXPECT_FALSE(b["data"]["mailboxes"].empty());
       }},
      {"success body without data",
       {{"path", "wallet/referral"}, {"unwrap", true}},
       "GET",
       "wallet/referral",
       nullptr,
       [](int st, const json& b) {
         EXPECT_EQ(st, 200);
         EXPECT_FALSE(b.contains("data")) << b.dump();
         EXPECT_TRUE(b["referred"].is_array()) << b.dump();
       }},
      {"text order id",
       {{"path", "payments/paytr"}, {"act", "text_order_id"}},
       "POST",
       "payments/paytr",
       {{"amount", 50}},
       [&](int st, const json& b) {
         EXPECT_EQ(st, 200);
         ASSERT_TRUE(b["data"]["order_id"].is_string()) << b.dump();
         const std::string id = b["data"]["order_id"];
         EXPECT_EQ(b["data"]["iframe_url"], s.url() + "/paytr/" + id);
         EXPECT_EQ(s.api("GET", "payments/status/" + id, nullptr, token).second["data"]["status"], "pending");
         EXPECT_EQ(s.control("POST", "pay/" + id)["order_id"], id);
         EXPECT_EQ(s.api("GET", "payments/status/" + id, nullptr, token).second["data"]["status"], "paid");
       }},
      {"500 with an HTML body",
       {{"path", "tickets"}, {"status", 500}, {"body", "<html><body>Bad gateway</body></html>"}},
       "GET",
       "tickets",
       nullptr,
       [](int st, const json& b) {
         EXPECT_EQ(st, 500);
         EXPECT_TRUE(b.is_null()) << "not JSON";
       }},
      {"carried out, then the connection cut",
       {{"path", "tickets"}, {"method", "POST"}, {"drop_after", true}},
       "POST",
       "tickets",
       {{"subject", "Kesildi"}, {"message", "m"}, {"category", "Genel"}},
       [&](int st, const json&) {
         EXPECT_EQ(st, 0) << "no answer arrives";
         EXPECT_NE(s.api("GET", "tickets", nullptr, token).second.dump().find("Kesildi"), std::string::npos);
       }},
  };
  for (auto& c : cases) {
    s.control("POST", "fault", c.fault);
    auto [st, b] = s.api(c.method, c.path, c.body, token);
    SCOPED_TRACE(c.name);
    c.check(st, b);
  }

  // The mailbox passwords the service keeps, listed only when asked for.
  ASSERT_EQ(
      s.api("POST", "webmail", {{"local", "yeni"}, {"domain", "cagriisik.dev"}, {"password", "Kutu-Sifre-1"}}, token)
          .first,
      200);
  auto listed = [&] {
    json out;
    const json boxes = s.api("GET", "webmail", nullptr, token).second["data"]["mailboxes"];
    for (const auto& m : boxes)
      if (m["email"] == "yeni@cagriisik.dev") out = m;
    return out;
  };
  EXPECT_FALSE(listed().contains("password"));
  s.control("POST", "fault", {{"path", "webmail"}, {"method", "GET"}, {"act", "mailbox_passwords"}});
  EXPECT_EQ(listed()["password"], "Kutu-Sifre-1");

  // A verify that takes the right code and asks for a second factor once more.
  auto [st1, first] = s.api("POST", "auth/login", {{"username", "ikiadim"}, {"password", "guvenli2fa"}});
  ASSERT_EQ(st1, 200);
  auto code = [&] { return s.control("GET", "codes")["codes"]["ikiadim@zelvano.test"].back(); };
  s.control("POST", "fault", {{"path", "auth/verify"}, {"act", "second_factor_again"}});
  auto [st2, again] = s.api("POST", "auth/verify", {{"challenge", first["data"]["challenge"]}, {"code", code()}});
  ASSERT_EQ(st2, 200);
  EXPECT_EQ(again["data"]["two_factor"], true);
  EXPECT_NE(again["data"]["challenge"], first["data"]["challenge"]);
  EXPECT_FALSE(again["data"].contains("token"));
  auto [st3, done] = s.api("POST", "auth/verify", {{"challenge", again["data"]["challenge"]}, {"code", code()}});
  EXPECT_EQ(st3, 200);
  EXPECT_EQ(done["data"]["user"]["username"], "ikiadim");

  // A referral record that changes between two visits.
  const size_t before = s.api("GET", "wallet/referral", nullptr, token).second["data"]["referred"].size();
  s.control("POST", "referral",
            {{"user", "demo"}, {"username", "yeni_davetli"}, {"deposit_count", 2}, {"deposit_total", 300}});
  json after = s.api("GET", "wallet/referral", nullptr, token).second["data"];
  EXPECT_EQ(after["referred"].size(), before + 1);
  EXPECT_EQ(after["referred"].back()["username"], "yeni_davetli");
  EXPECT_EQ(after["total_deposits"], 1150);

  // Control calls it cannot make sense of are refused, not guessed at.
  auto c = s.client();
  for (auto bad : {R"({"act":"no_such_act"})", R"({"times":"many"})", R"({"set":[1]})"})
    EXPECT_EQ(c->Post("/__control/fault", bad, "application/json")->status, 400) << bad;
  EXPECT_EQ(c->Post("/__control/clock", R"({"advance_seconds":-5})", "application/json")->status, 400);
}
