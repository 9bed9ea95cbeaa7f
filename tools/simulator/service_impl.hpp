#pragma once
// The service's inside, shared by the files of its resource groups: each group's handlers live in a
// file of their own, and routes.cpp maps every method and path to one of them.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messages.hpp"
#include "service.hpp"
#include "state.hpp"

namespace sim {

constexpr const char* kApiPrefix = "/api/v1/";
constexpr const char* kControlPrefix = "/__control/";
constexpr size_t kMaxBodyBytes = 1 << 20;         // a larger body is refused with 413 before it is read
constexpr size_t kMaxLoggedRequests = 2000;       // the control API's request log keeps the newest ones
constexpr size_t kMaxLoggedBytes = 16 << 20;      // ... and at most this much in all
constexpr size_t kMaxLoggedBodyBytes = 64 << 10;  // a longer body is logged cut, with its full size

struct Service::Impl {
  ServiceConfig cfg;
  json seed;
  std::mutex mu;  // guards st; handlers hold it for their whole (short) run
  State st;

  std::mutex log_mu;
  struct Logged {
    json entry;
    size_t bytes;
  };
  std::deque<Logged> requests;
  size_t logged_bytes = 0;

  std::mutex fault_mu;
  std::vector<Fault> faults;

  std::atomic<bool> stopping{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;

  Impl(ServiceConfig c, json s) : cfg(std::move(c)), seed(std::move(s)) { st = load_seed(); }

  struct Ctx {
    const httplib::Request& req;
    httplib::Response& res;
    Lang lang;
    std::vector<std::string> args;  // the path's parameters, in order
    json body = json::object();
    std::string act;  // a variation asked for through the control API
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
    long id(size_t i = 0) const { return std::stol(args.at(i)); }
  };

  using Handler = void (Impl::*)(Ctx&);
  struct Route {
    const char* method;
    const char* pattern;
    Handler fn;
    bool needs_user;
    std::vector<const char*> text_members;
  };
  static bool match_route(std::string_view pattern, std::string_view path, std::vector<std::string>& args);

  // request entry, answers and the API gate (service.cpp)
  State load_seed() const;
  void print(const std::string& line);
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  bool read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                 std::string& body);
  void sweep();
  static void send_json(httplib::Response& res, int status, const json& j);
  static void send_error(httplib::Response& res, int status, const std::string& message, const json& errors = nullptr);
  static Lang lang_of(const httplib::Request& req);
  void api(const httplib::Request& req, httplib::Response& res, const std::string& path, const std::string& body,
           const std::string& act);
  static std::string bearer(const httplib::Request& req);
  bool read_limit(Ctx& c, size_t& limit);
  static json first(const json& list, size_t n);
  std::string issue_token(int user_id);
  // The one routing table (routes.cpp).
  const std::vector<Route>& routes();

  // control API, faults and the request log (control.cpp)
  void log_request(const httplib::Request& req, const std::string& body);
  static std::string fault_path(std::string p);
  std::optional<Fault> take_fault(const httplib::Request& req);
  bool sleep_ms(long long ms);
  bool apply_fault(const Fault& f, httplib::Response& res);
  void finish_fault(const Fault& f, httplib::Response& res);
  void control(const httplib::Request& req, httplib::Response& res, const std::string& raw);
  void control_call(const httplib::Request& req, httplib::Response& res, const std::string& raw);

  // authentication (auth.cpp)
  json signed_in(User& u);
  void send_code(const std::string& challenge_id);
  json start_challenge(User& u);
  void auth_login(Ctx& c);
  void auth_register(Ctx& c);
  Challenge* find_challenge(Ctx& c, std::string& id);
  void auth_verify(Ctx& c);
  void auth_resend(Ctx& c);
  void auth_me(Ctx& c);
  void auth_logout(Ctx& c);

  // account: overview, licences, profile, invoices (account.cpp)
  void dashboard(Ctx& c);
  void licenses(Ctx& c);
  void license_domain(Ctx& c);
  void profile(Ctx& c);
  void profile_links(Ctx& c);
  void profile_update(Ctx& c);
  void profile_password(Ctx& c);
  void profile_unlink(Ctx& c);
  void invoices(Ctx& c);

  // store and wallet (store_wallet.cpp)
  void products(Ctx& c);
  void purchases(Ctx& c);
  static bool is_sub_pack(const json& p);
  bool subdomain_taken(const std::string& domain);
  void buy(Ctx& c);
  void payment_methods(Ctx& c);
  void payments(Ctx& c);
  void paytr(Ctx& c);
  bool pay_order(const std::string& id);
  void payment_status(Ctx& c);
  void transfers(Ctx& c);
  void transfer(Ctx& c);
  void coupons(Ctx& c);
  void coupon(Ctx& c);
  void referral(Ctx& c);

  // support tickets (support.cpp)
  json* ticket_of(Ctx& c);
  void tickets(Ctx& c);
  void ticket_create(Ctx& c);
  void ticket_detail(Ctx& c);
  void ticket_reply(Ctx& c);
  void ticket_close(Ctx& c);

  // webmail (mail.cpp)
  void webmail(Ctx& c);
  void mailbox_create(Ctx& c);
  json* mailbox_of(Ctx& c);
  void mailbox_password(Ctx& c);
  void mailbox_delete(Ctx& c);

  // announcements (news.cpp)
  json* announcement_of(Ctx& c);
  void announcements(Ctx& c);
  void announcement(Ctx& c);
  void comment(Ctx& c);

  // pages of the simulated web site (site.cpp)
  static void send_html(httplib::Response& res, int status, const std::string& title, const std::string& inner);
  void site(const httplib::Request& req, httplib::Response& res);
};

}  // namespace sim
