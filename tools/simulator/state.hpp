#pragma once
// The simulated service's records and the small helpers every resource group shares.
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using json = nlohmann::json;

constexpr int kMaxCodeAttempts = 5;  // wrong codes a challenge survives, resends included
constexpr auto kChallengeLifetime = std::chrono::minutes(10);
constexpr auto kResendInterval = std::chrono::seconds(30);
constexpr auto kSessionIdleLifetime = std::chrono::hours(24);
constexpr size_t kCodesKeptPerAddress = 10;

// The service's clock: steady time plus what the control API has moved it on by, so that tests can
// let challenges, resend waits and sessions run out without waiting.
using Clock = std::chrono::steady_clock;

std::string random_hex(size_t bytes);
std::string six_digit_code();
std::string now_text();
std::string date_in_days(int days);
bool same_secret(const std::string& a, const std::string& b);
std::string lower_ascii(std::string s);
std::string trim(const std::string& s);
double money(double v);
std::string license_key();
std::string host_of(const std::string& base_url);
std::string html_escape(const std::string& s);
// A JSON number that is a whole number, or numeric text holding one.
std::optional<double> whole_number(const json& v);
std::optional<std::string> text(const json& body, const char* key);

// Characters (code points) of UTF-8 text: length rules count what the customer typed, not bytes.
size_t utf8_length(const std::string& s);

// Field rules, checked in one pass over the text (no backtracking, whatever its length).
bool valid_username(const std::string& s);    // 3 to 50 of A-Z a-z 0-9 _
bool valid_email(const std::string& s);       // local@domain.tld, no spaces, one @
bool valid_domain(const std::string& s);      // lower-case labels, last one of 2+ letters
bool valid_subdomain(const std::string& s);   // one lower-case label, 1 to 100 characters
bool valid_local_part(const std::string& s);  // mailbox name before the @
// A mailbox password: 10 characters or more, at least one of them a letter (Latin, Turkish ones too) and one a digit.
bool valid_mailbox_password(const std::string& s);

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
  static std::string derive(const std::string& password, const std::string& salt);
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
  Clock::time_point expires, last_sent;
};

struct Session {
  int user = 0;
  Clock::time_point last_used;
};

struct Order {
  json id;  // as handed out: a number, or a text when the control API asked for text ids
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
  std::map<std::string, Session> sessions;  // by token
  std::map<std::string, Challenge> challenges;
  std::map<std::string, std::vector<std::string>> codes;  // e-mail -> last codes sent, oldest first
  std::map<std::string, Order> orders;                    // by the id's text in a URL
  Clock::duration clock_offset{};
  Clock::time_point next_sweep{};
  double bonus_rate = 0, mailbox_price = 0;
  long next_order = 90001;
  int next_id = 10000;  // one counter for new licences, tickets, mailboxes, users, invoices

  Clock::time_point now() const { return Clock::now() + clock_offset; }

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

// One scripted answer of the control API. It hits the next `times` requests that match path and method.
struct Fault {
  std::string path;    // full request path; empty matches every path
  std::string method;  // empty matches every method
  int times = 1;
  int delay_ms = 0;
  std::optional<int> status;  // with or without body: this answer instead of the real one
  std::optional<json> body;
  bool hang = false, drop = false;  // no answer: held until the simulator stops, or cut at once
  bool drop_after = false;          // the request is carried out, then the connection is cut
  std::string act;                  // a named variation of the real handler (see the control API)
  std::vector<std::string> omit;    // JSON pointers removed from the real answer
  json set = json::object();        // JSON pointer -> value written into the real answer
  bool unwrap = false;              // the real answer's `data` member becomes the whole body
};

// Per-field validation messages; empty means valid.
struct Errors {
  json fields = json::object();
  void add(const std::string& field, const std::string& text) { fields[field].push_back(text); }
  bool empty() const { return fields.empty(); }
};

}  // namespace sim
