#pragma once
// The simulated service's records and the small helpers every resource group shares.
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sim {

using json = nlohmann::json;

constexpr int kMaxCodeAttempts = 5;
constexpr auto kChallengeLifetime = std::chrono::minutes(10);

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

const std::regex& username_re();
const std::regex& email_re();
const std::regex& domain_re();
const std::regex& subdomain_re();
const std::regex& local_part_re();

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

}  // namespace sim
