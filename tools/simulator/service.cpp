#include "service.hpp"

#include <cstring>

#include "service_impl.hpp"

namespace sim {

State Service::Impl::load_seed() const {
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

void Service::Impl::print(const std::string& line) {
  if (cfg.print) cfg.print(line);
}

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

void close_connection(httplib::Response& res) {
  res.set_header("Connection", "close");
  TlsServer::close_after_answer();
}

// The request the service itself answered last on this thread, so the HTTP layer's error hook leaves
// that answer alone.
thread_local unsigned long long answered_by_service = 0;

}  // namespace

void Service::Impl::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  answered_by_service = TlsServer::current_request_id();
  const Lang lang = lang_of(req);
  const bool is_control = starts_with(req.path, kControlPrefix);
  const bool is_api = starts_with(req.path, kApiPrefix);

  // A request without the key gets nothing of its body read, let alone kept.
  if (is_api && !same_secret(req.get_header_value("X-API-Key"), cfg.api_key)) {
    if (cfg.control) log_request(req, "");
    if (reader) close_connection(res);
    return send_error(res, 401, msg(lang, "bad_api_key"));
  }
  std::string body;
  if (reader && !read_body(req, res, *reader, body)) return;
  if (is_control) {
    if (cfg.control) return control(req, res, body);
    return send_error(res, 404, msg(lang, "no_route"));
  }
  if (!cfg.control) {
    if (is_api) return api(req, res, req.path.substr(std::strlen(kApiPrefix)), body, {});
    return site(req, res);
  }

  log_request(req, body);
  std::optional<Fault> fault = take_fault(req);
  if (fault && !apply_fault(*fault, res)) return;
  if (is_api)
    api(req, res, req.path.substr(std::strlen(kApiPrefix)), body, fault ? fault->act : std::string());
  else
    site(req, res);
  if (fault) finish_fault(*fault, res);
}

bool Service::Impl::read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                              std::string& body) {
  auto too_large = [&] {
    close_connection(res);  // the rest of the body is never read
    send_error(res, 413, msg(lang_of(req), "body_too_large"));
    return false;
  };
  const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (!chunked && !req.has_header("Content-Length")) return true;  // no body
  if (req.has_header("Content-Length")) {
    const std::string v = req.get_header_value("Content-Length");
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end) {
      close_connection(res);
      send_error(res, 400, msg(lang_of(req), "bad_request"));
      return false;
    }
    if (n > kMaxBodyBytes) return too_large();
    if (n == 0 && !chunked) return true;
  }
  bool over = false;
  bool complete = reader([&](const char* data, size_t n) {
    if (body.size() + n > kMaxBodyBytes) {
      over = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (over) return too_large();
  if (!complete) {
    close_connection(res);
    send_error(res, 400, msg(lang_of(req), "bad_request"));
    return false;
  }
  return true;
}

void Service::Impl::send_json(httplib::Response& res, int status, const json& j) {
  res.status = status;
  // Whatever bytes a client sent, the answer stays valid JSON.
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}
void Service::Impl::send_error(httplib::Response& res, int status, const std::string& message, const json& errors) {
  json j = {{"success", false}, {"message", message}};
  if (!errors.is_null()) j["errors"] = errors;
  send_json(res, status, j);
}

Lang Service::Impl::lang_of(const httplib::Request& req) {
  return lang_from_header(req.get_header_value("Accept-Language"));
}

void Service::Impl::api(const httplib::Request& req, httplib::Response& res, const std::string& path,
                        const std::string& body, const std::string& act) {
  Ctx c{req, res, lang_of(req), {}, json::object(), act, nullptr, {}};

  const Route* route = nullptr;
  std::string allow;
  for (const auto& r : routes()) {
    if (!match_route(r.pattern, path, c.args)) continue;
    const std::string m = r.method;
    allow += (allow.empty() ? "" : ", ") + m + (m == "GET" ? ", HEAD" : "");
    if (!route && (req.method == m || (req.method == "HEAD" && m == "GET"))) route = &r;
  }
  if (!route) {
    if (allow.empty()) return c.fail(404, "no_route");
    res.set_header("Allow", allow);
    return c.fail(405, "bad_method");
  }
  match_route(route->pattern, path, c.args);

  if (req.method == "POST" && !body.empty()) {
    c.body = json::parse(body, nullptr, false);
    if (c.body.is_discarded() || !c.body.is_object()) return c.fail(400, "bad_json");
  }
  // A member of the wrong type is refused by name: silently ignoring it would answer "saved" with
  // nothing saved.
  Errors wrong_type;
  for (const char* m : route->text_members)
    if (auto it = c.body.find(m); it != c.body.end() && !it->is_string()) wrong_type.add(m, c.t("must_be_text"));
  if (!wrong_type.empty()) return c.invalid(wrong_type);

  std::lock_guard lock(mu);
  sweep();
  if (route->needs_user) {
    c.token = bearer(req);
    auto it = c.token.empty() ? st.sessions.end() : st.sessions.find(c.token);
    if (it != st.sessions.end() && st.now() - it->second.last_used > kSessionIdleLifetime) {
      st.sessions.erase(it);
      it = st.sessions.end();
    }
    if (it == st.sessions.end() || !(c.user = st.user_by_id(it->second.user))) return c.fail(401, "unauthenticated");
    it->second.last_used = st.now();
  }
  (this->*(route->fn))(c);
}

// Drops what has run out. Caller holds mu.
void Service::Impl::sweep() {
  const auto now = st.now();
  if (now < st.next_sweep) return;
  st.next_sweep = now + std::chrono::seconds(30);
  std::erase_if(st.challenges, [&](const auto& ch) { return now > ch.second.expires; });
  std::erase_if(st.sessions, [&](const auto& s) { return now - s.second.last_used > kSessionIdleLifetime; });
}

std::string Service::Impl::bearer(const httplib::Request& req) {
  std::string a = req.get_header_value("Authorization");
  if (a.rfind("Bearer ", 0) == 0) return a.substr(7);
  return req.get_header_value("X-Access-Token");
}

// `limit` query parameter: absent means no cut; anything but a positive whole number is refused.
bool Service::Impl::read_limit(Ctx& c, size_t& limit) {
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

json Service::Impl::first(const json& list, size_t n) {
  json out = json::array();
  for (size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

std::string Service::Impl::issue_token(int user_id) {
  std::string token = random_hex(32);
  st.sessions[token] = Session{user_id, st.now()};
  return token;
}

Service::Service(ServiceConfig cfg, json seed) : impl_(std::make_unique<Impl>(std::move(cfg), std::move(seed))) {}
Service::~Service() = default;

void Service::install(TlsServer& server) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res, nullptr); };
  // Methods that may carry a body get it unread, so the key and the size are checked first.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    impl_->handle(req, res, &r);
  };
  server.Get(".*", h);
  server.Options(".*", h);
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Patch(".*", with_body);
  server.Delete(".*", with_body);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    Impl::send_error(res, 500, msg(Impl::lang_of(req), "internal_error"));
  });
  // Answers the HTTP layer makes by itself (a malformed request, a target or body too long) get the
  // service's JSON error shape as well.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        const bool ours = answered_by_service != 0 && answered_by_service == TlsServer::current_request_id();
        if (ours || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // What follows a request the HTTP layer could not take is not a request.
        close_connection(res);
        const Lang lang = Impl::lang_of(req);
        const char* key = res.status == 413   ? "body_too_large"
                          : res.status == 414 ? "target_too_long"
                          : res.status == 404 ? "no_route"
                          : res.status >= 500 ? "internal_error"
                                              : "bad_request";
        Impl::send_error(res, res.status, msg(lang, key));
        return httplib::Server::HandlerResponse::Handled;
      }));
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
