// Control API, faults and the request log.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::log_request(const httplib::Request& req, const std::string& target) {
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

std::string Service::Impl::fault_path(std::string p) {
  if (p.empty() || p == "*") return "";
  if (p[0] != '/') p = kApiPrefix + p;
  return p;
}

std::optional<Fault> Service::Impl::take_fault(const httplib::Request& req) {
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
bool Service::Impl::sleep_ms(long long ms) {
  std::unique_lock lock(stop_mu);
  return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
}

// True when normal handling should go on after the fault.
bool Service::Impl::apply_fault(const Fault& f, httplib::Response& res) {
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

void Service::Impl::control(const httplib::Request& req, httplib::Response& res) {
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

}  // namespace sim
