#include "service.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "messages.hpp"

namespace sim {

using json = nlohmann::json;

namespace {

constexpr const char* kApiPrefix = "/api/v1/";
constexpr const char* kControlPrefix = "/__control/";
constexpr size_t kMaxLoggedRequests = 20000;
constexpr int kMaxCodeAttempts = 5;
constexpr auto kChallengeLifetime = std::chrono::minutes(10);

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string six_digit_code() {
  unsigned int v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
  return buf;
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string date_in_days(int days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

double money(double v) { return std::round(v * 100.0) / 100.0; }

// Demo passwords live in memory only as salted PBKDF2 digests.
struct PasswordHash {
  std::string salt, digest;
  static PasswordHash make(const std::string& password) {
    PasswordHash h;
    h.salt = random_hex(16);
    h.digest = derive(password, h.salt);
    return h;
  }
  bool matches(const std::string& password) const {
    return !digest.empty() && same_secret(derive(password, salt), digest);
  }
  static std::string derive(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 2000,
                      EVP_sha256(), sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
  }
};

struct User {
  int id = 0;
  std::string username, email, realname, phone, discord_tag, created_at, referral_code;
  PasswordHash password;
  double credits = 0;
  bool two_factor = false;
  json links = json::object();
  std::vector<std::string> domains;
  json licenses = json::array(), purchases = json::array(), tickets = json::array(), invoices = json::array(),
       mailboxes = json::array(), payments = json::array(), coupons = json::array(), referred = json::array();

  json record() const {
    return {{"id", id},       {"username", username},    {"email", email}, {"realname", realname},
            {"phone", phone}, {"created_at", created_at}};
  }
};

struct Challenge {
  int user = 0;
  std::string code;
  int attempts = 0;
  std::chrono::steady_clock::time_point expires;
};

struct Order {
  int user = 0;
  long amount = 0;
  bool paid = false;
  std::string created;
};

struct Coupon {
  double kredi = 0;
  std::string used_by;
};

// Everything a reset restores.
struct State {
  std::vector<User> users;
  json products = json::array(), announcements = json::array(), transfers = json::array();
  std::map<std::string, Coupon> coupons;
  std::map<std::string, int> sessions;  // token -> user id
  std::map<std::string, Challenge> challenges;
  std::map<std::string, std::vector<std::string>> codes;  // e-mail -> codes sent, oldest first
  std::map<long, Order> orders;
  double bonus_rate = 0, mailbox_price = 0;
  long next_order = 90001;
  int next_id = 10000;  // one counter for new licences, tickets, mailboxes, users, invoices

  User* user_by_id(int id) {
    for (auto& u : users)
      if (u.id == id) return &u;
    return nullptr;
  }
  User* user_by_name(const std::string& name) {
    std::string n = lower_ascii(name);
    for (auto& u : users)
      if (lower_ascii(u.username) == n) return &u;
    return nullptr;
  }
  User* user_by_email(const std::string& email) {
    std::string e = lower_ascii(email);
    for (auto& u : users)
      if (lower_ascii(u.email) == e) return &u;
    return nullptr;
  }
};

struct Fault {
  std::string path;    // full request path; empty matches every path
  std::string method;  // empty matches every method
  int times = 1;
  int delay_ms = 0;
  std::optional<int> status;
  std::optional<json> body;
  bool hang = false, drop = false;
};

// Per-field validation messages; empty means valid.
struct Errors {
  json fields = json::object();
  void add(const std::string& field, const std::string& text) { fields[field].push_back(text); }
  bool empty() const { return fields.empty(); }
};

const std::regex& username_re() {
  static const std::regex r("^[A-Za-z0-9_]{3,50}$");
  return r;
}
const std::regex& email_re() {
  static const std::regex r("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");
  return r;
}
const std::regex& domain_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9.-]{0,188}[a-z0-9])?\\.[a-z]{2,}$");
  return r;
}
const std::regex& subdomain_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9-]{0,98}[a-z0-9])?$");
  return r;
}
const std::regex& local_part_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9._-]{0,62}[a-z0-9])?$");
  return r;
}

std::string license_key() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  std::string k = "ZLV";
  for (int i = 0; i < 16; ++i) {
    if (i % 4 == 0) k += '-';
    k += alphabet[b[i] % 34];
  }
  return k;
}

std::string host_of(const std::string& base_url) {
  auto s = base_url.find("://");
  std::string rest = s == std::string::npos ? base_url : base_url.substr(s + 3);
  return rest.substr(0, rest.find(':'));
}

std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// A JSON number that is a whole number, or numeric text holding one.
std::optional<double> whole_number(const json& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string s = trim(v.get<std::string>());
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    if (*end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
  return d;
}

std::optional<std::string> text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

struct Service::Impl {
  ServiceConfig cfg;
  json seed;
  std::mutex mu;  // guards st; handlers hold it for their whole (short) run
  State st;

  std::mutex log_mu;
  std::deque<json> requests;

  std::mutex fault_mu;
  std::vector<Fault> faults;

  std::atomic<bool> stopping{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;

  Impl(ServiceConfig c, json s) : cfg(std::move(c)), seed(std::move(s)) { st = load_seed(); }

  // ---- seed ----------------------------------------------------------------------------------

  State load_seed() const {
    State s;
    s.bonus_rate = seed.value("bonus_rate", 0.0);
    s.mailbox_price = seed.value("mailbox_price", 0.0);
    for (const auto& j : seed.at("users")) {
      User u;
      u.id = j.at("id");
      u.username = j.at("username");
      u.email = j.at("email");
      u.password = PasswordHash::make(j.at("password").get<std::string>());
      u.realname = j.value("realname", "");
      u.phone = j.value("phone", "");
      u.discord_tag = j.value("discord_tag", "");
      u.credits = j.value("credits", 0.0);
      u.two_factor = j.value("two_factor", false);
      u.created_at = j.value("created_at", "");
      u.links = j.value("links", json::object());
      u.domains = j.value("domains", std::vector<std::string>{});
      u.licenses = j.value("licenses", json::array());
      u.purchases = j.value("purchases", json::array());
      for (auto& p : u.purchases)
        if (p.contains("download_url") && p["download_url"].is_string()) {
          std::string d = p["download_url"];
          if (!d.empty() && d[0] == '/') p["download_url"] = cfg.base_url + d;
        }
      u.tickets = j.value("tickets", json::array());
      u.invoices = j.value("invoices", json::array());
      u.mailboxes = j.value("mailboxes", json::array());
      u.payments = j.value("payments", json::array());
      u.coupons = j.value("coupons", json::array());
      u.referral_code = j.value("referral_code", "");
      u.referred = j.value("referred", json::array());
      s.users.push_back(std::move(u));
    }
    s.transfers = seed.value("transfers", json::array());
    for (const auto& c : seed.value("coupons", json::array()))
      s.coupons[c.at("code").get<std::string>()] = Coupon{c.value("kredi", 0.0), c.value("used_by", "")};
    s.products = seed.value("products", json::array());
    s.announcements = seed.value("announcements", json::array());
    return s;
  }

  // ---- console -------------------------------------------------------------------------------

  void print(const std::string& line) {
    if (cfg.print) cfg.print(line);
  }

  // ---- request entry -------------------------------------------------------------------------

  void handle(const httplib::Request& req, httplib::Response& res) {
    const std::string target = TlsServer::current_raw_target();
    const bool is_control = req.path.rfind(kControlPrefix, 0) == 0;

    if (is_control && cfg.control) return control(req, res);
    if (!is_control) log_request(req, target);

    if (auto f = take_fault(req)) {
      if (!apply_fault(*f, res)) return;
    }
    if (is_control) return send_error(res, 404, msg(lang_of(req), "no_route"));

    if (req.path.rfind(kApiPrefix, 0) == 0) return api(req, res, req.path.substr(std::strlen(kApiPrefix)));
    site(req, res);
  }

  void log_request(const httplib::Request& req, const std::string& target) {
    json headers = json::array();
    for (auto& [k, v] : TlsServer::current_raw_headers()) headers.push_back(json::array({k, v}));
    auto q = target.find('?');
    json entry = {{"method", req.method},
                  {"path", target.substr(0, q)},
                  {"query", q == std::string::npos ? "" : target.substr(q + 1)},
                  {"headers", headers},
                  {"body", req.body}};
    std::lock_guard lock(log_mu);
    requests.push_back(std::move(entry));
    if (requests.size() > kMaxLoggedRequests) requests.pop_front();
  }

  // ---- faults --------------------------------------------------------------------------------

  static std::string fault_path(std::string p) {
    if (p.empty() || p == "*") return "";
    if (p[0] != '/') p = kApiPrefix + p;
    return p;
  }

  std::optional<Fault> take_fault(const httplib::Request& req) {
    std::lock_guard lock(fault_mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->path.empty() && it->path != req.path) continue;
      if (!it->method.empty() && it->method != req.method) continue;
      Fault f = *it;
      if (--it->times <= 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // Sleeps up to ms, or until the process stops. False when stopping.
  bool sleep_ms(long long ms) {
    std::unique_lock lock(stop_mu);
    return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
  }

  // True when normal handling should go on after the fault.
  bool apply_fault(const Fault& f, httplib::Response& res) {
    if (f.delay_ms > 0 && !sleep_ms(f.delay_ms)) {
      TlsServer::drop_current_connection();
      return false;
    }
    if (f.hang) {
      while (sleep_ms(3600 * 1000)) {
      }
      TlsServer::drop_current_connection();
      return false;
    }
    if (f.drop) {
      TlsServer::drop_current_connection();
      return false;
    }
    if (!f.status && !f.body) return true;
    res.status = f.status.value_or(500);
    if (f.body) {
      if (f.body->is_string())
        res.set_content(f.body->get<std::string>(), "text/html; charset=utf-8");
      else
        res.set_content(f.body->dump(), "application/json; charset=utf-8");
    }
    return false;
  }

  // ---- control API ---------------------------------------------------------------------------

  void control(const httplib::Request& req, httplib::Response& res) {
    const std::string what = req.path.substr(std::strlen(kControlPrefix));
    auto reply = [&](int status, const json& j) {
      res.status = status;
      res.set_content(j.dump(), "application/json; charset=utf-8");
    };
    json body = json::object();
    if (!req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return reply(400, {{"error", "body must be a JSON object"}});
    }
    if (req.method == "POST" && what == "reset") {
      State fresh = load_seed();
      {
        std::lock_guard lock(mu);
        st = std::move(fresh);
      }
      {
        std::lock_guard lock(log_mu);
        requests.clear();
      }
      {
        std::lock_guard lock(fault_mu);
        faults.clear();
      }
      return reply(200, {{"ok", true}});
    }
    if (req.method == "POST" && what.rfind("pay/", 0) == 0) {
      char* end = nullptr;
      long id = std::strtol(what.c_str() + 4, &end, 10);
      if (*end || what.size() == 4) return reply(404, {{"error", "no such order"}});
      std::lock_guard lock(mu);
      if (!pay_order(id)) return reply(404, {{"error", "no such order"}});
      return reply(200, {{"ok", true}, {"order_id", id}, {"status", "paid"}});
    }
    if (req.method == "POST" && what == "fault") {
      Fault f;
      f.path = fault_path(body.value("path", ""));
      f.method = body.value("method", "");
      f.times = body.value("times", 1);
      f.delay_ms = body.value("delay_ms", 0);
      if (body.contains("status") && body["status"].is_number_integer()) f.status = body["status"].get<int>();
      if (body.contains("body")) f.body = body["body"];
      f.hang = body.value("hang", false);
      f.drop = body.value("drop", false);
      std::lock_guard lock(fault_mu);
      if (f.times <= 0) {
        std::erase_if(faults, [&](const Fault& g) {
          return (f.path.empty() || g.path == f.path) && (f.method.empty() || g.method == f.method);
        });
      } else {
        faults.push_back(f);
      }
      return reply(200, {{"ok", true}, {"faults", faults.size()}});
    }
    if (req.method == "GET" && what == "requests") {
      std::lock_guard lock(log_mu);
      json list = json::array();
      for (const auto& r : requests) list.push_back(r);
      return reply(200, {{"requests", list}});
    }
    if (req.method == "GET" && what == "codes") {
      std::lock_guard lock(mu);
      return reply(200, {{"codes", st.codes}});
    }
    reply(404, {{"error", "unknown control endpoint"}});
  }

  // ---- answers -------------------------------------------------------------------------------

  static void send_json(httplib::Response& res, int status, const json& j) {
    res.status = status;
    res.set_content(j.dump(), "application/json; charset=utf-8");
  }
  static void send_error(httplib::Response& res, int status, const std::string& message, const json& errors = nullptr) {
    json j = {{"success", false}, {"message", message}};
    if (!errors.is_null()) j["errors"] = errors;
    send_json(res, status, j);
  }

  static Lang lang_of(const httplib::Request& req) { return lang_from_header(req.get_header_value("Accept-Language")); }

  // ---- the REST API --------------------------------------------------------------------------

  struct Ctx {
    const httplib::Request& req;
    httplib::Response& res;
    Lang lang;
    std::smatch m;
    json body = json::object();
    User* user = nullptr;
    std::string token;

    std::string t(std::string_view key) const { return msg(lang, key); }
    void ok(const json& data, std::string_view message_key = {}) const {
      json j = {{"success", true}, {"data", data}};
      if (!message_key.empty()) j["message"] = t(message_key);
      send_json(res, 200, j);
    }
    void fail(int status, std::string_view key, const json& errors = nullptr) const {
      send_error(res, status, t(key), errors);
    }
    void invalid(const Errors& e) const { fail(422, "invalid", e.fields); }
    long id(size_t i = 1) const { return std::stol(m[i].str()); }
  };

  using Handler = void (Impl::*)(Ctx&);
  struct Route {
    const char* method;
    std::regex pattern;
    Handler fn;
    bool needs_user;
  };

  const std::vector<Route>& routes() {
    static const std::vector<Route> r = {
        {"POST", std::regex("auth/login"), &Impl::auth_login, false},
        {"POST", std::regex("auth/register"), &Impl::auth_register, false},
        {"POST", std::regex("auth/verify"), &Impl::auth_verify, false},
        {"POST", std::regex("auth/resend"), &Impl::auth_resend, false},
        {"GET", std::regex("auth/me"), &Impl::auth_me, true},
        {"POST", std::regex("auth/logout"), &Impl::auth_logout, true},
        {"GET", std::regex("panel/dashboard"), &Impl::dashboard, true},
        {"GET", std::regex("licenses"), &Impl::licenses, true},
        {"POST", std::regex("licenses/([0-9]{1,9})/domain"), &Impl::license_domain, true},
        {"GET", std::regex("products"), &Impl::products, true},
        {"GET", std::regex("purchases"), &Impl::purchases, true},
        {"POST", std::regex("purchases/buy"), &Impl::buy, true},
        {"GET", std::regex("profile"), &Impl::profile, true},
        {"GET", std::regex("profile/links"), &Impl::profile_links, true},
        {"POST", std::regex("profile/update"), &Impl::profile_update, true},
        {"POST", std::regex("profile/password"), &Impl::profile_password, true},
        {"POST", std::regex("profile/links/([^/]+)/unlink"), &Impl::profile_unlink, true},
        {"GET", std::regex("payments/methods"), &Impl::payment_methods, true},
        {"GET", std::regex("payments"), &Impl::payments, true},
        {"POST", std::regex("payments/paytr"), &Impl::paytr, true},
        {"GET", std::regex("payments/status/([0-9]{1,12})"), &Impl::payment_status, true},
        {"GET", std::regex("wallet/transfers"), &Impl::transfers, true},
        {"POST", std::regex("wallet/transfer"), &Impl::transfer, true},
        {"GET", std::regex("wallet/coupons"), &Impl::coupons, true},
        {"POST", std::regex("wallet/coupon"), &Impl::coupon, true},
        {"GET", std::regex("wallet/referral"), &Impl::referral, true},
        {"GET", std::regex("tickets"), &Impl::tickets, true},
        {"POST", std::regex("tickets"), &Impl::ticket_create, true},
        {"GET", std::regex("tickets/([0-9]{1,9})"), &Impl::ticket_detail, true},
        {"POST", std::regex("tickets/([0-9]{1,9})/reply"), &Impl::ticket_reply, true},
        {"POST", std::regex("tickets/([0-9]{1,9})/close"), &Impl::ticket_close, true},
        {"GET", std::regex("invoices"), &Impl::invoices, true},
        {"GET", std::regex("webmail"), &Impl::webmail, true},
        {"POST", std::regex("webmail"), &Impl::mailbox_create, true},
        {"POST", std::regex("webmail/([0-9]{1,9})/password"), &Impl::mailbox_password, true},
        {"POST", std::regex("webmail/([0-9]{1,9})/delete"), &Impl::mailbox_delete, true},
        {"GET", std::regex("mobile/announcements"), &Impl::announcements, true},
        {"GET", std::regex("mobile/announcements/([0-9]{1,9})"), &Impl::announcement, true},
        {"POST", std::regex("mobile/announcements/([0-9]{1,9})/comment"), &Impl::comment, true},
    };
    return r;
  }

  void api(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    Ctx c{req, res, lang_of(req), {}, json::object(), nullptr, {}};
    if (!same_secret(req.get_header_value("X-API-Key"), cfg.api_key)) return c.fail(401, "bad_api_key");

    const Route* route = nullptr;
    bool path_known = false;
    for (const auto& r : routes()) {
      if (!std::regex_match(path, c.m, r.pattern)) continue;
      path_known = true;
      if (req.method == r.method || (req.method == "HEAD" && std::string(r.method) == "GET")) {
        route = &r;
        break;
      }
    }
    if (!route) return c.fail(path_known ? 405 : 404, "no_route");
    std::regex_match(path, c.m, route->pattern);  // c.m must refer to this route's match

    if (req.method == "POST" && !req.body.empty()) {
      c.body = json::parse(req.body, nullptr, false);
      if (c.body.is_discarded() || !c.body.is_object()) return c.fail(400, "bad_json");
    }

    std::lock_guard lock(mu);
    if (route->needs_user) {
      c.token = bearer(req);
      auto it = c.token.empty() ? st.sessions.end() : st.sessions.find(c.token);
      if (it == st.sessions.end() || !(c.user = st.user_by_id(it->second))) return c.fail(401, "unauthenticated");
    }
    (this->*(route->fn))(c);
  }

  static std::string bearer(const httplib::Request& req) {
    std::string a = req.get_header_value("Authorization");
    if (a.rfind("Bearer ", 0) == 0) return a.substr(7);
    return req.get_header_value("X-Access-Token");
  }

  // `limit` query parameter: absent means no cut; anything but a positive whole number is refused.
  bool read_limit(Ctx& c, size_t& limit) {
    limit = SIZE_MAX;
    if (!c.req.has_param("limit")) return true;
    auto v = whole_number(json(c.req.get_param_value("limit")));
    if (!v || *v < 1) {
      Errors e;
      e.add("limit", c.t("limit_invalid"));
      c.invalid(e);
      return false;
    }
    limit = static_cast<size_t>(std::min(*v, 1e9));
    return true;
  }

  static json first(const json& list, size_t n) {
    json out = json::array();
    for (size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
    return out;
  }

  std::string issue_token(int user_id) {
    std::string token = random_hex(32);
    st.sessions[token] = user_id;
    return token;
  }

  // ---- authentication ------------------------------------------------------------------------

  json signed_in(User& u) { return {{"token", issue_token(u.id)}, {"user", u.record()}, {"two_factor", false}}; }

  void send_code(const std::string& challenge_id) {
    auto& ch = st.challenges[challenge_id];
    User* u = st.user_by_id(ch.user);
    ch.code = six_digit_code();
    ch.attempts = 0;
    ch.expires = std::chrono::steady_clock::now() + kChallengeLifetime;
    st.codes[u->email].push_back(ch.code);
    // The simulator's "e-mail": the code goes to its console.
    print("e-mail to " + u->email + ": sign-in code " + ch.code);
  }

  void auth_login(Ctx& c) {
    auto email = text(c.body, "email"), username = text(c.body, "username"), password = text(c.body, "password");
    Errors e;
    if ((!email || trim(*email).empty()) && (!username || trim(*username).empty())) e.add("username", c.t("required"));
    if (!password || password->empty()) e.add("password", c.t("required"));
    if (!e.empty()) return c.invalid(e);
    User* u = nullptr;
    if (username) u = st.user_by_name(trim(*username));
    if (!u && email) u = st.user_by_email(trim(*email));
    if (!u || !u->password.matches(*password)) return c.fail(401, "bad_credentials");
    if (u->two_factor) {
      std::string id = random_hex(16);
      st.challenges[id].user = u->id;
      send_code(id);
      return c.ok({{"two_factor", true}, {"challenge", id}, {"email", u->email}}, "code_sent");
    }
    c.ok(signed_in(*u), "signed_in");
  }

  void auth_register(Ctx& c) {
    std::string username = text(c.body, "username").value_or(""), email = trim(text(c.body, "email").value_or("")),
                realname = text(c.body, "realname").value_or(""), password = text(c.body, "password").value_or("");
    Errors e;
    if (!std::regex_match(username, username_re()))
      e.add("username", c.t("username_format"));
    else if (st.user_by_name(username))
      e.add("username", c.t("username_taken"));
    if (!std::regex_match(email, email_re()))
      e.add("email", c.t("email_format"));
    else if (st.user_by_email(email))
      e.add("email", c.t("email_taken"));
    if (password.size() < 6) e.add("password", c.t("password_length"));
    if (!e.empty()) return c.invalid(e);
    User u;
    u.id = ++st.next_id;
    u.username = username;
    u.email = email;
    u.realname = realname;
    u.password = PasswordHash::make(password);
    u.created_at = now_text();
    u.links = {{"nv", false}, {"quorbit", false}, {"discord", false}};
    u.referral_code = lower_ascii(username);
    st.users.push_back(std::move(u));
    c.ok(signed_in(st.users.back()), "registered");
  }

  Challenge* find_challenge(Ctx& c, std::string& id) {
    id = text(c.body, "challenge").value_or("");
    auto it = st.challenges.find(id);
    if (it == st.challenges.end()) return nullptr;
    if (std::chrono::steady_clock::now() > it->second.expires) {
      st.challenges.erase(it);
      return nullptr;
    }
    return &it->second;
  }

  void auth_verify(Ctx& c) {
    std::string id;
    Challenge* ch = find_challenge(c, id);
    if (!ch) return c.fail(422, "challenge_expired", {{"challenge", {c.t("challenge_expired")}}});
    std::string code = trim(text(c.body, "code").value_or(""));
    if (!same_secret(code, ch->code)) {
      if (++ch->attempts >= kMaxCodeAttempts) st.challenges.erase(id);
      return c.fail(401, "bad_code");
    }
    User* u = st.user_by_id(ch->user);
    st.challenges.erase(id);
    c.ok(signed_in(*u), "signed_in");
  }

  void auth_resend(Ctx& c) {
    std::string id;
    if (!find_challenge(c, id)) return c.fail(422, "challenge_expired", {{"challenge", {c.t("challenge_expired")}}});
    send_code(id);
    c.ok(json::object(), "code_sent");
  }

  void auth_me(Ctx& c) { c.ok({{"user", c.user->record()}}); }

  void auth_logout(Ctx& c) {
    st.sessions.erase(c.token);
    c.ok(nullptr, "logged_out");
  }

  // ---- overview and licences -----------------------------------------------------------------

  void dashboard(Ctx& c) {
    User& u = *c.user;
    long active = std::count_if(u.licenses.begin(), u.licenses.end(),
                                [](const json& l) { return l.value("status", "") == "active"; });
    json tickets = json::array();
    std::vector<json> sorted(u.tickets.begin(), u.tickets.end());
    std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return a["id"] > b["id"]; });
    for (const auto& t : sorted) {
      if (tickets.size() == 5) break;
      // The service's dashboard rows are uneven: some carry `title` instead of `baslik`, and an open
      // ticket may come without `durum`. Both are reproduced so the client's fallbacks get exercised.
      json row = {{"id", t["id"]}};
      if (t["id"].get<long>() % 2 == 0)
        row["title"] = t["title"];
      else
        row["baslik"] = t["title"];
      if (t.value("status", 0) != 0) row["durum"] = t["status"];
      tickets.push_back(row);
    }
    json invoices = json::array();
    for (const auto& inv : first(u.invoices, 5)) {
      json row = {{"id", inv["id"]}};
      for (const char* k : {"tarih", "date", "toplam", "tutar"})
        if (inv.contains(k)) row[k] = inv[k];
      invoices.push_back(row);
    }
    c.ok({{"credits", money(u.credits)}, {"licenses", active}, {"tickets", tickets}, {"invoices", invoices}});
  }

  void licenses(Ctx& c) {
    size_t limit;
    if (!read_limit(c, limit)) return;
    c.ok(first(c.user->licenses, limit));
  }

  void license_domain(Ctx& c) {
    long id = c.id();
    for (auto& l : c.user->licenses) {
      if (l["id"].get<long>() != id) continue;
      std::string domain = text(c.body, "domain").value_or("");
      Errors e;
      if (domain.empty())
        e.add("domain", c.t("required"));
      else if (!std::regex_match(domain, domain_re()))
        e.add("domain", c.t("domain_invalid"));
      if (!e.empty()) return c.invalid(e);
      l["domain"] = domain;
      return c.ok({{"id", id}, {"domain", domain}}, "license_moved");
    }
    c.fail(404, "not_found");
  }

  // ---- products and purchases ----------------------------------------------------------------

  void products(Ctx& c) {
    json list = json::array();
    for (const auto& p : st.products) {
      json out = p;
      out.erase("download");
      out.erase("lifetime");
      list.push_back(out);
    }
    c.ok(list);
  }

  void purchases(Ctx& c) { c.ok(c.user->purchases); }

  static bool is_sub_pack(const json& p) {
    return p.value("id", 0) == 1 || lower_ascii(p.value("name", "")).find("subdomain") != std::string::npos;
  }

  bool subdomain_taken(const std::string& domain) {
    for (const auto& u : st.users)
      for (const auto& l : u.licenses)
        if (l.value("domain", "") == domain) return true;
    return false;
  }

  void buy(Ctx& c) {
    const json* product = nullptr;
    if (auto id = whole_number(c.body.value("urun_id", json())))
      for (const auto& p : st.products)
        if (p.value("id", 0) == *id) product = &p;
    if (!product) return c.fail(422, "product_not_found", {{"urun_id", {c.t("product_not_found")}}});
    User& u = *c.user;
    std::string domain;
    Errors e;
    if (is_sub_pack(*product)) {
      std::string sub = text(c.body, "subdomain").value_or("");
      domain = sub + "." + host_of(cfg.base_url);
      if (!std::regex_match(sub, subdomain_re()))
        e.add("subdomain", c.t("subdomain_invalid"));
      else if (subdomain_taken(domain))
        e.add("subdomain", c.t("subdomain_taken"));
    } else {
      domain = text(c.body, "domain").value_or("");
      if (!std::regex_match(domain, domain_re())) e.add("domain", c.t("domain_invalid"));
    }
    if (!e.empty()) return c.invalid(e);
    double price = product->value("price", 0.0);
    if (u.credits + 1e-9 < price)
      return c.fail(422, "insufficient_credit", {{"credits", {c.t("insufficient_credit")}}});
    u.credits = money(u.credits - price);
    std::string dl = product->value("download", "");
    u.purchases.insert(u.purchases.begin(),
                       json{{"product_name", product->value("name", "")},
                            {"domain", domain},
                            {"date", now_text()},
                            {"download_url", dl.empty() ? "" : cfg.base_url + "/downloads/" + dl}});
    u.licenses.insert(u.licenses.begin(),
                      json{{"id", ++st.next_id},
                           {"domain", domain},
                           {"license_key", license_key()},
                           {"status", "active"},
                           {"expiry_date", product->value("lifetime", false) ? "" : date_in_days(365)}});
    u.invoices.insert(u.invoices.begin(), json{{"id", ++st.next_id},
                                               {"siparis_id", ++st.next_id},
                                               {"tarih", now_text()},
                                               {"toplam", price},
                                               {"durum", "Ödendi"},
                                               {"aciklama", product->value("name", "")}});
    c.ok({{"credits", u.credits}}, "purchased");
  }

  // ---- profile -------------------------------------------------------------------------------

  void profile(Ctx& c) {
    User& u = *c.user;
    c.ok({{"username", u.username},
          {"realname", u.realname},
          {"phone", u.phone},
          {"email", u.email},
          {"credits", money(u.credits)},
          {"discord", u.discord_tag}});
  }

  void profile_links(Ctx& c) {
    json j = c.user->links;
    j["discord_tag"] = c.user->discord_tag;
    c.ok(j);
  }

  void profile_update(Ctx& c) {
    User& u = *c.user;
    Errors e;
    auto email = text(c.body, "email");
    bool email_change = email && lower_ascii(trim(*email)) != lower_ascii(u.email);
    if (email_change) {
      std::string want = trim(*email);
      if (!std::regex_match(want, email_re()))
        e.add("email", c.t("email_format"));
      else if (User* other = st.user_by_email(want); other && other != &u)
        e.add("email", c.t("email_taken"));
      std::string current = text(c.body, "current_password").value_or("");
      if (current.empty())
        e.add("current_password", c.t("required"));
      else if (!u.password.matches(current))
        e.add("current_password", c.t("current_password_wrong"));
    }
    if (!e.empty()) return c.invalid(e);
    if (auto phone = text(c.body, "phone")) u.phone = *phone;
    if (auto discord = text(c.body, "discord")) u.discord_tag = *discord;
    if (email_change) u.email = trim(*email);
    c.ok({{"email", u.email}}, "saved");
  }

  void profile_password(Ctx& c) {
    User& u = *c.user;
    std::string current = text(c.body, "current_password").value_or(""),
                fresh = text(c.body, "new_password").value_or("");
    Errors e;
    if (!u.password.matches(current)) e.add("current_password", c.t("current_password_wrong"));
    if (fresh.size() < 6) e.add("new_password", c.t("password_length"));
    if (!e.empty()) return c.invalid(e);
    u.password = PasswordHash::make(fresh);
    // A new password ends every other session of this user; the one that changed it stays.
    std::erase_if(st.sessions, [&](const auto& s) { return s.second == u.id && s.first != c.token; });
    c.ok(nullptr, "password_changed");
  }

  void profile_unlink(Ctx& c) {
    std::string provider = c.m[1].str();
    if (provider != "nv" && provider != "quorbit" && provider != "discord") return c.fail(404, "not_found");
    c.user->links[provider] = false;
    c.ok(nullptr, "unlinked");
  }

  // ---- payments and wallet -------------------------------------------------------------------

  void payment_methods(Ctx& c) {
    c.ok({{"bonus_rate", st.bonus_rate},
          {"methods", json::array({{{"key", "paytr"}, {"name", "PayTR (Kredi Kartı)"}}})}});
  }

  void payments(Ctx& c) {
    size_t limit;
    if (!read_limit(c, limit)) return;
    c.ok(first(c.user->payments, limit));
  }

  void paytr(Ctx& c) {
    auto amount = whole_number(c.body.value("amount", json()));
    if (!amount || *amount < 10 || *amount > 50000) {
      Errors e;
      e.add("amount", c.t("topup_range"));
      return c.invalid(e);
    }
    long id = st.next_order++;
    st.orders[id] = Order{c.user->id, static_cast<long>(*amount), false, now_text()};
    c.ok({{"order_id", id}, {"iframe_url", cfg.base_url + "/paytr/" + std::to_string(id)}}, "order_created");
  }

  // Marks an order paid and credits the wallet (with the bonus) exactly once. Caller holds mu.
  bool pay_order(long id) {
    auto it = st.orders.find(id);
    if (it == st.orders.end()) return false;
    Order& o = it->second;
    if (o.paid) return true;
    User* u = st.user_by_id(o.user);
    if (!u) return false;
    o.paid = true;
    double credit = money(o.amount * (1.0 + st.bonus_rate / 100.0));
    u->credits = money(u->credits + credit);
    u->payments.insert(u->payments.begin(),
                       json{{"date", now_text()}, {"method", "PayTR (Kredi Kartı)"}, {"amount", o.amount}});
    print("order " + std::to_string(id) + " paid: " + std::to_string(o.amount) + " + bonus");
    return true;
  }

  void payment_status(Ctx& c) {
    long id = c.id();
    auto it = st.orders.find(id);
    if (it == st.orders.end() || it->second.user != c.user->id) return c.fail(404, "not_found");
    c.ok({{"order_id", id}, {"status", it->second.paid ? "paid" : "pending"}, {"amount", it->second.amount}});
  }

  void transfers(Ctx& c) {
    json list = json::array();
    const std::string me = c.user->username;
    for (const auto& t : st.transfers) {
      bool out = t["from"] == me, in = t["to"] == me;
      if (!out && !in) continue;
      list.push_back({{"date", t["date"]},
                      {"direction", out ? "out" : "in"},
                      {"party", out ? t["to"] : t["from"]},
                      {"amount", t["amount"]}});
    }
    c.ok(list);
  }

  void transfer(Ctx& c) {
    User& u = *c.user;
    std::string recipient = trim(text(c.body, "recipient").value_or(""));
    auto amount = whole_number(c.body.value("amount", json()));
    Errors e;
    User* to = recipient.empty() ? nullptr : st.user_by_name(recipient);
    if (recipient.empty())
      e.add("recipient", c.t("required"));
    else if (!to)
      e.add("recipient", c.t("recipient_not_found"));
    else if (to == &u)
      e.add("recipient", c.t("recipient_self"));
    if (!amount || *amount < 1 || *amount > 5000) e.add("amount", c.t("transfer_range"));
    if (!e.empty()) return c.invalid(e);
    if (u.credits + 1e-9 < *amount)
      return c.fail(422, "insufficient_credit", {{"amount", {c.t("insufficient_credit")}}});
    u.credits = money(u.credits - *amount);
    to->credits = money(to->credits + *amount);
    st.transfers.insert(st.transfers.begin(),
                        json{{"date", now_text()}, {"from", u.username}, {"to", to->username}, {"amount", *amount}});
    c.ok({{"credits", u.credits}}, "transferred");
  }

  void coupons(Ctx& c) { c.ok(c.user->coupons); }

  void coupon(Ctx& c) {
    std::string code = trim(text(c.body, "code").value_or(""));
    for (auto& ch : code)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    auto it = st.coupons.find(code);
    if (code.empty() || it == st.coupons.end())
      return c.fail(422, "coupon_invalid", {{"code", {c.t("coupon_invalid")}}});
    if (!it->second.used_by.empty()) return c.fail(422, "coupon_used", {{"code", {c.t("coupon_used")}}});
    it->second.used_by = c.user->username;
    c.user->credits = money(c.user->credits + it->second.kredi);
    c.user->coupons.insert(c.user->coupons.begin(), json{{"code", code}, {"kredi", it->second.kredi}});
    c.ok({{"amount", it->second.kredi}, {"credits", c.user->credits}}, "coupon_redeemed");
  }

  void referral(Ctx& c) {
    double total = 0;
    for (const auto& r : c.user->referred) total += r.value("deposit_total", 0.0);
    c.ok({{"link", cfg.base_url + "/?ref=" + c.user->referral_code},
          {"referred", c.user->referred},
          {"total_deposits", money(total)}});
  }

  // ---- tickets -------------------------------------------------------------------------------

  json* ticket_of(Ctx& c) {
    long id = c.id();
    for (auto& t : c.user->tickets)
      if (t["id"].get<long>() == id) return &t;
    return nullptr;
  }

  void tickets(Ctx& c) {
    json list = json::array();
    for (const auto& t : c.user->tickets)
      list.push_back({{"id", t["id"]},
                      {"title", t["title"]},
                      {"category", t["category"]},
                      {"status", t["status"]},
                      {"last_update", t["last_update"]}});
    std::sort(list.begin(), list.end(), [](const json& a, const json& b) { return a["id"] > b["id"]; });
    c.ok(list);
  }

  void ticket_create(Ctx& c) {
    static const std::vector<std::string> categories = {"Teknik", "Lisans", "Ödeme", "Kurulum", "Genel"};
    std::string subject = trim(text(c.body, "subject").value_or("")), message = text(c.body, "message").value_or(""),
                category = text(c.body, "category").value_or("");
    Errors e;
    if (subject.empty()) e.add("subject", c.t("required"));
    if (trim(message).empty()) e.add("message", c.t("required"));
    if (std::find(categories.begin(), categories.end(), category) == categories.end())
      e.add("category", c.t("category_invalid"));
    if (!e.empty()) return c.invalid(e);
    long id = ++st.next_id;
    std::string now = now_text();
    c.user->tickets.push_back({{"id", id},
                               {"title", subject},
                               {"category", category},
                               {"status", 0},
                               {"created_at", now},
                               {"last_update", now},
                               {"message", message},
                               {"replies", json::array()}});
    c.ok({{"id", id}}, "ticket_created");
  }

  void ticket_detail(Ctx& c) {
    json* t = ticket_of(c);
    if (!t) return c.fail(404, "not_found");
    c.ok(*t);
  }

  void ticket_reply(Ctx& c) {
    json* t = ticket_of(c);
    if (!t) return c.fail(404, "not_found");
    if ((*t)["status"] == 3)
      return c.fail(422, "ticket_closed_no_reply", {{"message", {c.t("ticket_closed_no_reply")}}});
    std::string message = text(c.body, "message").value_or("");
    if (trim(message).empty()) {
      Errors e;
      e.add("message", c.t("required"));
      return c.invalid(e);
    }
    std::string now = now_text();
    (*t)["replies"].push_back({{"author", c.user->username}, {"date", now}, {"content", message}});
    // Support answers at once, so a staff reply can be seen without a second party.
    (*t)["replies"].push_back({{"author", "zelvano_destek"}, {"date", now}, {"content", c.t("staff_auto_reply")}});
    (*t)["status"] = 1;
    (*t)["last_update"] = now;
    c.ok(nullptr, "reply_sent");
  }

  void ticket_close(Ctx& c) {
    json* t = ticket_of(c);
    if (!t) return c.fail(404, "not_found");
    (*t)["status"] = 3;
    (*t)["last_update"] = now_text();
    c.ok(nullptr, "ticket_closed");
  }

  void invoices(Ctx& c) { c.ok(c.user->invoices); }

  // ---- webmail -------------------------------------------------------------------------------

  void webmail(Ctx& c) {
    User& u = *c.user;
    if (u.domains.empty()) return c.fail(404, "no_mail_domain");
    json boxes = json::array();
    for (const auto& m : u.mailboxes) boxes.push_back({{"id", m["id"]}, {"email", m["email"]}});
    c.ok({{"domains", u.domains},
          {"price_credits", st.mailbox_price},
          {"mailboxes", boxes},
          {"webmail_url", cfg.base_url + "/webmail/"}});
  }

  void mailbox_create(Ctx& c) {
    User& u = *c.user;
    if (u.domains.empty()) return c.fail(404, "no_mail_domain");
    std::string local = text(c.body, "local").value_or(""), domain = text(c.body, "domain").value_or(""),
                password = text(c.body, "password").value_or("");
    Errors e;
    if (local.empty())
      e.add("local", c.t("required"));
    else if (!std::regex_match(local, local_part_re()))
      e.add("local", c.t("mailbox_local_invalid"));
    if (std::find(u.domains.begin(), u.domains.end(), domain) == u.domains.end())
      e.add("domain", c.t("mailbox_domain_invalid"));
    if (password.size() < 6) e.add("password", c.t("password_length"));
    std::string address = local + "@" + domain;
    for (const auto& m : u.mailboxes)
      if (m["email"] == address) e.add("local", c.t("mailbox_exists"));
    if (!e.empty()) return c.invalid(e);
    if (u.credits + 1e-9 < st.mailbox_price)
      return c.fail(422, "insufficient_credit", {{"credits", {c.t("insufficient_credit")}}});
    u.credits = money(u.credits - st.mailbox_price);
    long id = ++st.next_id;
    u.mailboxes.push_back({{"id", id}, {"email", address}});
    c.ok({{"id", id}, {"email", address}}, "mailbox_created");
  }

  json* mailbox_of(Ctx& c) {
    long id = c.id();
    for (auto& m : c.user->mailboxes)
      if (m["id"].get<long>() == id) return &m;
    return nullptr;
  }

  void mailbox_password(Ctx& c) {
    if (!mailbox_of(c)) return c.fail(404, "not_found");
    if (text(c.body, "password").value_or("").size() < 6) {
      Errors e;
      e.add("password", c.t("password_length"));
      return c.invalid(e);
    }
    c.ok(nullptr, "mailbox_password_changed");
  }

  void mailbox_delete(Ctx& c) {
    long id = c.id();
    auto& boxes = c.user->mailboxes;
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const json& m) { return m["id"].get<long>() == id; });
    if (it == boxes.end()) return c.fail(404, "not_found");
    boxes.erase(it);
    c.ok(nullptr, "mailbox_deleted");
  }

  // ---- announcements -------------------------------------------------------------------------

  json* announcement_of(Ctx& c) {
    long id = c.id();
    for (auto& a : st.announcements)
      if (a["id"].get<long>() == id) return &a;
    return nullptr;
  }

  void announcements(Ctx& c) {
    size_t limit;
    if (!read_limit(c, limit)) return;
    json list = json::array();
    for (const auto& a : st.announcements) {
      if (list.size() >= limit) break;
      json row = {{"id", a["id"]}, {"baslik", a["baslik"]}};
      if (a.contains("tarih")) row["tarih"] = a["tarih"];
      if (a.contains("ozet")) row["ozet"] = a["ozet"];
      list.push_back(row);
    }
    c.ok(list);
  }

  void announcement(Ctx& c) {
    json* a = announcement_of(c);
    if (!a) return c.fail(404, "not_found");
    c.ok(*a);
  }

  void comment(Ctx& c) {
    json* a = announcement_of(c);
    if (!a) return c.fail(404, "not_found");
    std::string yorum = text(c.body, "yorum").value_or("");
    if (trim(yorum).size() < 3) {
      Errors e;
      e.add("yorum", c.t("comment_short"));
      return c.invalid(e);
    }
    (*a)["comments"].push_back({{"yorum_yazan", c.user->username}, {"yorum_tarih", now_text()}, {"yorum", yorum}});
    c.ok(nullptr, "comment_added");
  }

  // ---- pages of the simulated web site -------------------------------------------------------

  static void send_html(httplib::Response& res, int status, const std::string& title, const std::string& inner) {
    res.status = status;
    res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                        "</title><style>body{font-family:sans-serif;max-width:32rem;margin:3rem auto;padding:0 1rem}"
                        "button{font-size:1.1rem;padding:.6rem 2rem}</style></head><body>" +
                        inner + "</body></html>",
                    "text/html; charset=utf-8");
  }

  void site(const httplib::Request& req, httplib::Response& res) {
    static const std::regex pay("/paytr/([0-9]{1,12})");
    static const std::regex download("/downloads/([A-Za-z0-9._-]{1,100})");
    std::smatch m;
    const Lang lang = lang_of(req);
    if (std::regex_match(req.path, m, pay)) {
      long id = std::stol(m[1].str());
      std::lock_guard lock(mu);
      auto it = st.orders.find(id);
      if (it == st.orders.end())
        return send_html(res, 404, msg(lang, "not_found"), "<p>" + msg(lang, "not_found") + "</p>");
      std::string title = msg(lang, "pay_title");
      std::string head = "<h1>" + html_escape(title) + "</h1><p>" + msg(lang, "pay_order") + " #" + std::to_string(id) +
                         "<br>" + msg(lang, "pay_amount") + ": <strong>" + std::to_string(it->second.amount) +
                         " ₺</strong></p>";
      if (req.method == "POST") {
        bool was_paid = it->second.paid;
        pay_order(id);
        return send_html(res, 200, title,
                         head + "<p id=\"result\">" + msg(lang, was_paid ? "pay_already" : "pay_done") + "</p>");
      }
      if (it->second.paid)
        return send_html(res, 200, title, head + "<p id=\"result\">" + msg(lang, "pay_already") + "</p>");
      return send_html(res, 200, title,
                       head + "<form method=\"post\" action=\"/paytr/" + std::to_string(id) +
                           "\"><button type=\"submit\" id=\"pay\">" + msg(lang, "pay_button") + "</button></form>");
    }
    if (req.method == "GET" && std::regex_match(req.path, m, download)) {
      res.set_header("Content-Disposition", "attachment; filename=\"" + m[1].str() + "\"");
      res.set_content("Zelvano simulator download: " + m[1].str() + "\n", "application/octet-stream");
      return;
    }
    if (req.method == "GET" && (req.path == "/webmail" || req.path == "/webmail/"))
      return send_html(res, 200, "Webmail", "<h1>Webmail</h1><p>Zelvano simulator webmail.</p>");
    if (req.method == "GET" && req.path == "/")
      return send_html(res, 200, "Zelvano", "<h1>Zelvano</h1><p>Zelvano service simulator.</p>");
    send_error(res, 404, msg(lang, "no_route"));
  }
};

Service::Service(ServiceConfig cfg, json seed) : impl_(std::make_unique<Impl>(std::move(cfg), std::move(seed))) {}
Service::~Service() = default;

void Service::install(TlsServer& server) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Patch(".*", h);
  server.Delete(".*", h);
  server.Options(".*", h);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Impl::send_error(res, 500, "Internal error");
  });
}

void Service::stop() {
  {
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
}

std::vector<std::string> Service::account_lines() const {
  std::vector<std::string> out;
  for (const auto& u : impl_->seed.at("users")) {
    std::string line = u.at("username").get<std::string>() + " / " + u.at("email").get<std::string>() +
                       "  password: " + u.at("password").get<std::string>();
    if (u.value("two_factor", false)) line += "  (second factor by e-mail)";
    if (u.value("domains", json::array()).empty()) line += "  (new customer, no domain)";
    out.push_back(line);
  }
  return out;
}

}  // namespace sim
