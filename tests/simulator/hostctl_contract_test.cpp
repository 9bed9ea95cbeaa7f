// Every endpoint of the service contract, driven through the host's own command table (hostctl)
// against the simulator: what the client really sends, and what it really gets back.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_support.hpp"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// hostctl on Linux (token in memory unless the test asks for the keyring), or zelvano-hostctl.exe under
// Wine: trust from the prefix's ROOT store, the token in the Credential Manager and the language in the
// prefix's roaming folder, both shared by every run, so each run starts from no session and Turkish.
class Hostctl {
 public:
  // Outside Wine, kMemory adds the `--memory-store` flag and kPlatform leaves it off. Under Wine
  // the flag is not passed, so the choice only decides whether the constructor clears the session
  // first.
  enum Store { kMemory, kPlatform };
  // The address, key and CA path are copied into the child's environment, but every later call
  // needs the simulator still running. The tests therefore declare the Simulator before the
  // Hostctl, so that it is destroyed last.
  explicit Hostctl(const Simulator& s, Store store = kMemory) {
    std::map<std::string, std::string> env{{"ZELVANO_SERVICE_ORIGIN", s.url()},
                                           {"ZELVANO_API_KEY", s.key()},
                                           {"ZELVANO_CA_FILE", s.ca()},
                                           {"XDG_CONFIG_HOME", home_.path().string()}};
    std::vector<std::string> argv{ZELVANO_HOSTCTL_BIN};
    if (store == kMemory) argv.push_back("--memory-store");
    // The whole argument list is replaced here, not extended, so a `--memory-store` pushed above
    // is dropped as well.
    if (const char* exe = wine_hostctl()) {
      argv = {program_on_path("wine"), exe};
      // This overwrites the CA path set above. The hex escape ends at the `u`, which is not a hex
      // digit, so the value is byte 1 followed by the text.
      env["ZELVANO_CA_FILE"] = "\x01unset";
    }
    child_ = std::make_unique<Child>(argv, env);
    // These are ordinary commands, so the child must already be running. With kPlatform they are
    // skipped, since a logout here would wipe the very session that the next run is meant to find.
    // They also use up ids 1 and 2.
    if (wine_hostctl() && store == kMemory) {
      call("logout");
      call("set_lang", {{"lang", "tr"}});
    }
  }
  ~Hostctl() {
    // End of input is the only stop signal given here, so it has to come before the wait. As the
    // destructor waits, a closing scope guarantees that this run is over before the next Hostctl
    // starts.
    child_->close_stdin();
    child_->wait();
  }
  // One command, answered before the next is sent; the answer line as hostctl wrote it.
  json call(const std::string& cmd, const json& args = json::object()) {
    // The id is raised before use, so the first command carries 1. The answer has to echo it,
    // which ties each answer line to its own command.
    json line = {{"id", ++id_}, {"cmd", cmd}, {"args", args}};
    child_->write_line(line.dump());
    json answer = json::parse(child_->next_line());
    // If the answer has no `id`, the lookup yields null, which differs from any number, so that
    // case throws too. A line that is not JSON has already thrown in the parse above.
    if (answer["id"] != id_) throw std::runtime_error("answer out of order: " + answer.dump());
    return answer;
  }
  // Sends one service request through the `api` command and returns the whole answer, holding
  // either `ok` or `error`. For a GET the body's members end up in the query, so {"limit": 8}
  // arrives as `limit=8`.
  json api(const std::string& method, const std::string& path, const json& body = nullptr) {
    json args = {{"method", method}, {"path", path}};
    // Null and `{}` are different: null leaves `body` out of the arguments, while an empty object
    // is passed on and must reach the service as the two characters `{}`.
    if (!body.is_null()) args["body"] = body;
    return call("api", args);
  }

 private:
  // Declared before `child_` so that it is destroyed after it: the configuration folder is still
  // there for as long as the child process object exists.
  TempFolder home_{"zelvano-hostctl-contract"};
  std::unique_ptr<Child> child_;
  long id_ = 0;
};

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, because an empty text matches at every position and the loop
// would not end. With order 12, `payments/status/{order}` becomes `payments/status/12`.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// One row: the call, and either the payload's shape ("ok") or the error's code and status (and, when
// given, the names of the fields its `errors` must hold).
const char* kDemoTable = R"([
 ["POST", "auth/login", {"username": "demo", "email": "demo", "password": "demo1234"},
  {"ok": {"token": "string", "user": {"username": "string", "email": "string"}}}],
 ["GET", "auth/me", null, {"ok": {"user": {"username": "string", "email": "string"}}}],
 ["GET", "panel/dashboard", null,
  {"ok": {"credits": "numeric", "licenses": "integer", "tickets": [{"id": "integer"}], "invoices": [{"id": "integer"}]}}],
 ["GET", "licenses", {"limit": 8},
  {"ok": [{"id": "integer", "domain": "string", "license_key": "string", "status": "string"}]}],
 ["GET", "licenses", {"limit": "abc"}, {"error": ["API", 422, ["limit"]]}],
 ["POST", "licenses/101/domain", {"domain": "yeni-alan.com"}, {"ok": "any"}],
 ["POST", "licenses/101/domain", {"domain": ""}, {"error": ["API", 422, ["domain"]]}],
 ["POST", "licenses/999/domain", {"domain": "a.com"}, {"error": ["API", 404]}],
 ["GET", "products", null, {"ok": [{"id": "numeric", "name": "string", "description": "string", "price": "number"}]}],
 ["GET", "purchases", null, {"ok": [{"product_name": "string", "date": "string"}]}],
 ["POST", "purchases/buy", {"urun_id": 1, "subdomain": "magazam"}, {"ok": "any"}],
 ["POST", "purchases/buy", {"urun_id": 1, "subdomain": "magazam"}, {"error": ["API", 422, ["subdomain"]]}],
 ["POST", "purchases/buy", {"urun_id": 3, "domain": "emlak-ornek.com"}, {"ok": "any"}],
 ["POST", "purchases/buy", {"urun_id": 2, "domain": "pahali.com"}, {"error": ["API", 422, ["credits"]]}],
 ["GET", "profile", null,
  {"ok": {"username": "string", "realname": "string", "phone": "string", "email": "string", "credits": "numeric"}}],
 ["GET", "profile/links", null, {"ok": {"nv": "flag", "quorbit": "flag", "discord": "flag", "discord_tag": "string"}}],
 ["POST", "profile/update", {"phone": "+90 555", "discord": "yeni.tag"}, {"ok": {"email": "string"}}],
 ["POST", "profile/update", {"phone": "", "discord": "", "email": "baska@zelvano.test", "current_password": ""},
  {"error": ["API", 422, ["current_password"]]}],
 ["POST", "profile/links/nv/unlink", {}, {"ok": "any"}],
 ["POST", "profile/links/myspace/unlink", {}, {"error": ["API", 404]}],
 ["GET", "payments/methods", null, {"ok": {"bonus_rate": "number"}}],
 ["GET", "payments", {"limit": 50}, {"ok": [{"date": "string", "method": "string", "amount": "number"}]}],
 ["POST", "payments/paytr", {"amount": 100}, {"ok": {"iframe_url": "string", "order_id": "integer|string"}}],
 ["POST", "payments/paytr", {"amount": 5}, {"error": ["API", 422, ["amount"]]}],
 ["GET", "payments/status/{order}", null, {"ok": {"status": "string"}}],
 ["GET", "wallet/transfers", null,
  {"ok": [{"date": "string", "direction": "string", "party": "string", "amount": "number"}]}],
 ["POST", "wallet/transfer", {"recipient": "ikiadim", "amount": 10}, {"ok": "any"}],
 ["POST", "wallet/transfer", {"recipient": "kimse_yok", "amount": 0}, {"error": ["API", 422, ["amount", "recipient"]]}],
 ["GET", "wallet/coupons", null, {"ok": [{"code": "string", "kredi": "number"}]}],
 ["POST", "wallet/coupon", {"code": "BAHAR25"}, {"ok": {"amount": "number"}}],
 ["POST", "wallet/coupon", {"code": "BAHAR25"}, {"error": ["API", 422, ["code"]]}],
 ["GET", "wallet/referral", null,
  {"ok": {"link": "string", "total_deposits": "number",
          "referred": [{"username": "string", "date": "string", "deposit_count": "integer", "deposit_total": "number"}]}}],
 ["GET", "tickets", null,
  {"ok": [{"id": "integer", "title": "string", "category": "string", "status": "numeric", "last_update": "string"}]}],
 ["POST", "tickets", {"subject": "Yeni talep", "message": "Satır 1\nSatır 2", "category": "Teknik"}, {"ok": "any"}],
 ["POST", "tickets", {"subject": "", "message": "", "category": "Diğer"},
  {"error": ["API", 422, ["category", "message", "subject"]]}],
 ["GET", "tickets/502", null,
  {"ok": {"id": "integer", "title": "string", "category": "string", "status": "numeric", "created_at": "string",
          "message": "string", "replies": [{"author": "string", "date": "string", "content": "string"}]}}],
 ["POST", "tickets/501/reply", {"message": "Ek bilgi"}, {"ok": "any"}],
 ["GET", "tickets/501", null, {"ok": {"status": "numeric", "replies": [{"author": "string"}]}}],
 ["POST", "tickets/501/close", {}, {"ok": "any"}],
 ["POST", "tickets/501/reply", {"message": "Kapalıya yanıt"}, {"error": ["API", 422, ["message"]]}],
 ["GET", "tickets/9999", null, {"error": ["API", 404]}],
 ["GET", "invoices", null, {"ok": [{"id": "integer", "siparis_id": "any"}]}],
 ["GET", "webmail", null,
  {"ok": {"domains": ["string"], "price_credits": "number", "mailboxes": [{"id": "integer", "email": "string"}],
          "webmail_url": "string"}}],
 ["POST", "webmail", {"local": "satis", "domain": "ornekmagaza.com.tr", "password": "Parola-123"}, {"ok": "any"}],
 ["POST", "webmail", {"local": "satis", "domain": "baskasinin.com", "password": "1"},
  {"error": ["API", 422, ["domain", "password"]]}],
 ["POST", "webmail/801/password", {"password": "Yeni-Parola-1"}, {"ok": "any"}],
 ["POST", "webmail/801/password", {"password": ""}, {"error": ["API", 422, ["password"]]}],
 ["POST", "webmail/802/delete", {}, {"ok": "any"}],
 ["POST", "webmail/802/delete", {}, {"error": ["API", 404]}],
 ["GET", "mobile/announcements", {"limit": 30}, {"ok": [{"id": "integer", "baslik": "string"}]}],
 ["GET", "mobile/announcements/31", null,
  {"ok": {"id": "integer", "baslik": "string", "icerik": "string",
          "comments": [{"yorum_yazan": "string", "yorum_tarih": "string", "yorum": "string"}]}}],
 ["GET", "mobile/announcements/30", null, {"ok": {"icerik": "string", "content": "string"}}],
 ["POST", "mobile/announcements/31/comment", {"yorum": "Çok güzel olmuş"}, {"ok": "any"}],
 ["POST", "mobile/announcements/31/comment", {"yorum": "ab"}, {"error": ["API", 422, ["yorum"]]}],
 ["POST", "auth/logout", {}, {"ok": "any"}],
 ["GET", "auth/me", null, {"error": ["SESSION_EXPIRED", 401]}]
])";

// Row elements are method, path, body and expectation, in that order. A failed ASSERT leaves only
// this function, so the calling loop still runs the remaining rows, and a later failure may just
// be the result of an earlier one.
void check_row(const json& row, const json& answer) {
  const std::string what = row[0].get<std::string>() + " " + row[1].get<std::string>() + " " + row[2].dump();
  const json& expect = row[3];
  if (expect.contains("ok")) {
    // The member must be proven present first, because indexing a const json with a missing key is
    // not allowed. The same holds for `error` further down.
    ASSERT_TRUE(answer.contains("ok")) << what << " -> " << answer.dump();
    // The result names the first place that differs, for example `$.tickets[0]: missing member
    // id`. Members that the shape does not list are accepted, but an array given as `[shape]` must
    // not be empty.
    std::string m = shape_mismatch(answer["ok"], expect["ok"]);
    EXPECT_TRUE(m.empty()) << what << ": " << m;
    return;
  }
  ASSERT_TRUE(answer.contains("error")) << what << " -> " << answer.dump();
  const json& e = answer["error"];
  EXPECT_EQ(e["code"], expect["error"][0]) << what << " -> " << e.dump();
  EXPECT_EQ(e["status"], expect["error"][1]) << what << " -> " << e.dump();
  EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty()) << what;
  // A row such as ["API", 404] stops at code and status. Only a third element, as in ["API", 422,
  // ["limit"]], makes the field names matter.
  if (expect["error"].size() > 2) {
    std::vector<std::string> fields;
    ASSERT_TRUE(e["errors"].is_object()) << what << " -> " << e.dump();
    for (auto& [k, v] : e["errors"].items()) {
      fields.push_back(k);
      EXPECT_TRUE(v.is_array() && !v.empty() && v[0].is_string()) << what << ": " << k;
    }
    // This is an exact match, so an unexpected extra field fails as well. The json object is
    // iterated in key order, so names in the table must be sorted: ["amount", "recipient"] passes,
    // the reverse would not.
    EXPECT_EQ(json(fields), expect["error"][2]) << what;
  }
}

}  // namespace

// All rows share one simulator and one session, so their order is part of the test. The login must
// come first and the logout near the end, and several rows repeat an earlier call to see it
// refused: the subdomain `magazam` bought twice, the coupon redeemed twice, mailbox 802 deleted
// twice.
TEST(HostctlContract, EveryEndpointAnswersTheContractShape) {
  Simulator s;
  Hostctl h(s);
  // Stays empty until the payment row succeeds, so the row using `{order}` has to come after it.
  std::string order;
  json table = json::parse(kDemoTable);
  for (const auto& row : table) {
    std::string path = replace_all(row[1], "{order}", order);
    json answer = h.api(row[0], path, row[2]);
    check_row(row, answer);
    // The check for `ok` matters because a second payment row, with amount 5, is refused. Without
    // the check, that row would overwrite the stored id with the text `null`.
    if (path == "payments/paytr" && answer.contains("ok")) order = answer["ok"]["order_id"].dump();
  }
  // What hostctl sent is what the contract says: GET parameters as the query, `{}` bodies as JSON.
  json log = s.control("GET", "requests")["requests"];
  bool saw_limit = false, saw_empty_body = false;
  for (const auto& r : log) {
    if (r["path"] == "/api/v1/licenses" && r["query"] == "limit=8") saw_limit = true;
    if (r["path"] == "/api/v1/tickets/501/close" && r["body"] == "{}") saw_empty_body = true;
  }
  EXPECT_TRUE(saw_limit);
  EXPECT_TRUE(saw_empty_body);
}

TEST(HostctlContract, SecondFactorFlowWithTheEmailedCode) {
  Simulator s;
  Hostctl h(s);
  json first = h.api("POST", "auth/login", {{"username", "ikiadim"}, {"email", "ikiadim"}, {"password", "guvenli2fa"}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["two_factor"], true);
  EXPECT_FALSE(first["ok"].contains("token")) << "no session before the second factor";
  EXPECT_EQ(first["ok"]["email"], "ikiadim@zelvano.test");
  std::string challenge = first["ok"]["challenge"];
  EXPECT_EQ(h.call("session_check")["ok"], nullptr) << "nothing stored yet";

  // The wrong code must not use up the challenge, because the same challenge is resent and
  // verified below.
  json wrong = h.api("POST", "auth/verify", {{"challenge", challenge}, {"code", "000000x"}});
  EXPECT_EQ(wrong["error"]["code"], "API") << wrong.dump();
  EXPECT_EQ(wrong["error"]["status"], 401);

  // Moves the simulator's clock instead of sleeping, so the test takes no real time for the wait.
  s.control("POST", "clock", {{"advance_seconds", 31}});  // past the wait between two codes
  ASSERT_TRUE(h.api("POST", "auth/resend", {{"challenge", challenge}}).contains("ok"));
  json codes = s.control("GET", "codes")["codes"]["ikiadim@zelvano.test"];
  ASSERT_EQ(codes.size(), 2u) << "one code per sign-in attempt and resend";
  // Codes are listed oldest first: [0] from the sign-in, [1] from the resend. Should both happen
  // to be equal, the old one would succeed and use up the challenge, so the check is skipped.
  if (codes[0] != codes[1]) {
    json old = h.api("POST", "auth/verify", {{"challenge", challenge}, {"code", codes[0]}});
    EXPECT_EQ(old["error"]["status"], 401) << "a resend replaces the earlier code";
  }
  json ok = h.api("POST", "auth/verify", {{"challenge", challenge}, {"code", codes[1]}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_EQ(ok["ok"]["user"]["username"], "ikiadim");
  EXPECT_EQ(h.call("session_check")["ok"]["user"]["username"], "ikiadim");
  // A challenge that no longer exists gives 422, unlike the 401 for a wrong code on a live
  // challenge.
  EXPECT_EQ(h.api("POST", "auth/verify", {{"challenge", challenge}, {"code", codes[1]}})["error"]["status"], 422)
      << "a used challenge is gone";
}

TEST(HostctlContract, RegistrationReportsEachFieldAndSignsIn) {
  Simulator s;
  Hostctl h(s);
  json bad = h.api("POST", "auth/register",
                   {{"username", "a b"}, {"email", "demo@zelvano.test"}, {"realname", ""}, {"password", "123"}});
  ASSERT_TRUE(bad.contains("error")) << bad.dump();
  EXPECT_EQ(bad["error"]["status"], 422);
  // Four fields are sent but three are reported. The empty `realname` is not among them, as the
  // successful registration below also leaves it empty.
  EXPECT_EQ(bad["error"]["errors"].size(), 3u) << bad.dump();
  json good =
      h.api("POST", "auth/register",
            {{"username", "yeni_musteri"}, {"email", "ym@example.com"}, {"realname", ""}, {"password", "123456"}});
  ASSERT_TRUE(good.contains("ok")) << good.dump();
  // No login call comes in between, so the session found here can only come from the registration
  // itself.
  EXPECT_EQ(h.call("session_check")["ok"]["user"]["username"], "yeni_musteri");
  EXPECT_EQ(h.api("GET", "licenses", {{"limit", 500}})["ok"], json::array());
}

TEST(HostctlContract, TwoFieldMessagesIn422) {
  Simulator s;
  Hostctl h(s);
  ASSERT_TRUE(
      h.api("POST", "auth/login", {{"username", "demo"}, {"email", "demo"}, {"password", "demo1234"}}).contains("ok"));
  json e = h.api("POST", "profile/password", {{"current_password", "yanlis"}, {"new_password", "123"}})["error"];
  EXPECT_EQ(e["code"], "API");
  EXPECT_EQ(e["status"], 422);
  ASSERT_EQ(e["errors"].size(), 2u) << e.dump();
  EXPECT_EQ(e["errors"]["current_password"].size(), 1u);
  EXPECT_EQ(e["errors"]["new_password"].size(), 1u);
  // Both fields are wrong in one request, and each must carry its own text, not one shared
  // message.
  EXPECT_NE(e["errors"]["current_password"][0], e["errors"]["new_password"][0]);
}

TEST(HostctlContract, PasswordChangeElsewhereEndsTheSessionWith401) {
  Simulator s;
  Hostctl h(s);
  ASSERT_TRUE(
      h.api("POST", "auth/login", {{"username", "demo"}, {"email", "demo"}, {"password", "demo1234"}}).contains("ok"));
  // Shows that the session works beforehand, so the 401 further down can be put down to the
  // password change.
  ASSERT_TRUE(h.api("GET", "licenses", {{"limit", 8}}).contains("ok"));
  // The same customer changes the password from another device: every other session ends.
  std::string other = s.login("demo@zelvano.test", "demo1234");
  ASSERT_EQ(s.api("POST", "profile/password", {{"current_password", "demo1234"}, {"new_password", "yeni-sifre"}}, other)
                .first,
            200);
  EXPECT_EQ(s.api("GET", "auth/me", nullptr, other).first, 200) << "the changing session stays";

  json expired = h.api("GET", "licenses", {{"limit", 8}});
  EXPECT_EQ(expired["error"]["code"], "SESSION_EXPIRED") << expired.dump();
  EXPECT_EQ(expired["error"]["status"], 401);
  s.control("POST", "reset");  // clears the log; the next request shows what hostctl sends now
  json after = h.api("GET", "profile");
  // SESSION_EXPIRED came with the first refused request. Getting plain `API` now shows that the
  // client dropped its token then and sent this request without one.
  EXPECT_EQ(after["error"]["code"], "API") << "no token is held any more";
  json log = s.control("GET", "requests")["requests"];
  // Exactly one entry also shows that control calls, such as the one reading this log, are not
  // recorded in it.
  ASSERT_EQ(log.size(), 1u);
  for (const auto& hdr : log[0]["headers"]) {
    EXPECT_NE(hdr[0], "Authorization");
    EXPECT_NE(hdr[0], "X-Access-Token");
  }
  EXPECT_EQ(h.call("session_check")["ok"], nullptr);
}

TEST(HostctlContract, NewCustomerWithoutDomainGets404OnWebmailAndEmptyLists) {
  Simulator s;
  Hostctl h(s);
  ASSERT_TRUE(h.api("POST", "auth/login",
                    {{"username", "yeni@zelvano.test"}, {"email", "yeni@zelvano.test"}, {"password", "yeni1234"}})
                  .contains("ok"));
  json w = h.api("GET", "webmail");
  EXPECT_EQ(w["error"]["code"], "API") << w.dump();
  EXPECT_EQ(w["error"]["status"], 404);
  // Each list must be an empty array; null or a missing `ok` would not compare equal. Webmail
  // above differs, answering with an error instead of an empty list.
  for (auto path : {"licenses", "purchases", "tickets", "invoices", "wallet/transfers", "wallet/coupons"})
    EXPECT_EQ(h.api("GET", path)["ok"], json::array()) << path;
  json dash = h.api("GET", "panel/dashboard")["ok"];
  EXPECT_EQ(dash["tickets"], json::array());
  EXPECT_EQ(dash["licenses"], 0);
  EXPECT_EQ(h.api("GET", "wallet/referral")["ok"]["referred"], json::array());
}

TEST(HostctlContract, SessionIsKeptInThePlatformStoreAcrossRunsUntilSignOut) {
  Simulator s;
  {
    // With kPlatform the constructor does not log out, so the test has to clear any leftover
    // session itself.
    Hostctl first(s, Hostctl::kPlatform);
    first.call("logout");  // whatever an earlier run left
    ASSERT_TRUE(first.api("POST", "auth/login", {{"username", "demo"}, {"email", "demo"}, {"password", "demo1234"}})
                    .contains("ok"));
  }
  {
    Hostctl second(s, Hostctl::kPlatform);
    json me = second.call("session_check");
    EXPECT_EQ(me["ok"]["user"]["username"], "demo") << "the next run signs in from the store: " << me.dump();
    EXPECT_TRUE(second.call("logout").contains("ok"));
  }
  Hostctl third(s, Hostctl::kPlatform);
  EXPECT_EQ(third.call("session_check")["ok"], nullptr) << "sign-out removed the token from the store";
  json log = s.control("GET", "requests")["requests"];
  // The logout was the second run's last command. As it is still the newest entry, the third run's
  // `session_check` found no token and answered without a request.
  EXPECT_EQ(log.back()["path"], "/api/v1/auth/logout") << "the third run asked the service nothing";
}

TEST(HostctlContract, MessagesFollowTheInterfaceLanguage) {
  Simulator s;
  Hostctl h(s);
  // The same failed login is sent twice with only the language changed in between, so a difference
  // in text can come only from `set_lang`. Turkish is the starting language here.
  std::string tr = h.api("POST", "auth/login",
                         {{"username", "demo"}, {"email", "demo"}, {"password", "yanlis"}})["error"]["message"];
  ASSERT_TRUE(h.call("set_lang", {{"lang", "en"}}).contains("ok"));
  std::string en = h.api("POST", "auth/login",
                         {{"username", "demo"}, {"email", "demo"}, {"password", "yanlis"}})["error"]["message"];
  // The search compares bytes, so this file has to stay in UTF-8 for the Turkish letter to match
  // the text in the JSON answer.
  EXPECT_NE(tr.find("hatalı"), std::string::npos) << tr;
  EXPECT_NE(en.find("Wrong"), std::string::npos) << en;
}
