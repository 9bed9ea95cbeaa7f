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

void Service::Impl::handle(const httplib::Request& req, httplib::Response& res) {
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

void Service::Impl::send_json(httplib::Response& res, int status, const json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json; charset=utf-8");
}
void Service::Impl::send_error(httplib::Response& res, int status, const std::string& message, const json& errors) {
  json j = {{"success", false}, {"message", message}};
  if (!errors.is_null()) j["errors"] = errors;
  send_json(res, status, j);
}

Lang Service::Impl::lang_of(const httplib::Request& req) {
  return lang_from_header(req.get_header_value("Accept-Language"));
}

void Service::Impl::api(const httplib::Request& req, httplib::Response& res, const std::string& path) {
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
  st.sessions[token] = user_id;
  return token;
}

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
