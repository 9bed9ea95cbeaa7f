// Control API, faults and the request log.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::log_request(const httplib::Request& req, const std::string& body) {
  const std::string target = TlsServer::current_raw_target();
  json headers = json::array();
  for (auto& [k, v] : TlsServer::current_raw_headers()) headers.push_back(json::array({k, v}));
  auto q = target.find('?');
  json entry = {{"method", req.method},
                {"path", target.substr(0, q)},
                {"query", q == std::string::npos ? "" : target.substr(q + 1)},
                {"headers", headers},
                {"body", body.substr(0, kMaxLoggedBodyBytes)}};
  if (body.size() > kMaxLoggedBodyBytes) entry["body_bytes"] = body.size();
  size_t bytes = target.size() + entry["body"].get_ref<const std::string&>().size();
  for (auto& [k, v] : headers.items())
    bytes += v[0].get_ref<const std::string&>().size() + v[1].get_ref<const std::string&>().size();
  std::lock_guard lock(log_mu);
  requests.push_back({std::move(entry), bytes});
  logged_bytes += bytes;
  while (requests.size() > kMaxLoggedRequests || logged_bytes > kMaxLoggedBytes) {
    logged_bytes -= requests.front().bytes;
    requests.pop_front();
  }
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

// Edits the real answer as the fault asks, then cuts the connection if it asks for that.
void Service::Impl::finish_fault(const Fault& f, httplib::Response& res) {
  if (!f.omit.empty() || !f.set.empty() || f.unwrap) {
    json j = json::parse(res.body, nullptr, false);
    if (!j.is_discarded()) {
      for (const auto& p : f.omit) {
        try {
          json::json_pointer ptr(p);
          if (j.contains(ptr)) j[ptr.parent_pointer()].erase(ptr.back());
        } catch (const json::exception&) {
        }
      }
      for (auto& [p, v] : f.set.items()) {
        try {
          j[json::json_pointer(p)] = v;
        } catch (const json::exception&) {
        }
      }
      if (f.unwrap && j.is_object() && j.contains("data")) j = json(j["data"]);
      send_json(res, res.status, j);
    }
  }
  if (f.drop_after) TlsServer::drop_current_connection();
}

void Service::Impl::control(const httplib::Request& req, httplib::Response& res, const std::string& raw) {
  try {
    control_call(req, res, raw);
  } catch (const json::exception& e) {
    send_json(res, 400, {{"error", std::string("bad control request: ") + e.what()}});
  }
}

void Service::Impl::control_call(const httplib::Request& req, httplib::Response& res, const std::string& raw) {
  const std::string what = req.path.substr(std::strlen(kControlPrefix));
  auto reply = [&](int status, const json& j) { send_json(res, status, j); };
  json body = json::object();
  if (!raw.empty()) {
    body = json::parse(raw, nullptr, false);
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
      logged_bytes = 0;
    }
    {
      std::lock_guard lock(fault_mu);
      faults.clear();
    }
    return reply(200, {{"ok", true}});
  }
  if (req.method == "POST" && what.rfind("pay/", 0) == 0) {
    const std::string id = what.substr(4);
    std::lock_guard lock(mu);
    if (!pay_order(id)) return reply(404, {{"error", "no such order"}});
    return reply(200, {{"ok", true}, {"order_id", st.orders.at(id).id}, {"status", "paid"}});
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
    f.drop_after = body.value("drop_after", false);
    f.act = body.value("act", "");
    f.omit = body.value("omit", std::vector<std::string>{});
    f.set = body.value("set", json::object());
    f.unwrap = body.value("unwrap", false);
    static const std::vector<std::string> acts = {"", "second_factor_again", "text_order_id", "mailbox_passwords"};
    if (std::find(acts.begin(), acts.end(), f.act) == acts.end())
      return reply(400, {{"error", "unknown act " + f.act}});
    if (!f.set.is_object()) return reply(400, {{"error", "set must map JSON pointers to values"}});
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
    for (const auto& r : requests) list.push_back(r.entry);
    return reply(200, {{"requests", list}});
  }
  if (req.method == "GET" && what == "codes") {
    std::lock_guard lock(mu);
    return reply(200, {{"codes", st.codes}});
  }
  if (req.method == "POST" && what == "clock") {
    // Moves the service's clock on: challenges, resend waits and sessions run out as if time had passed.
    const double seconds = body.at("advance_seconds").get<double>();
    if (!(seconds >= 0) || seconds > 1e9) return reply(400, {{"error", "advance_seconds must be from 0 to 1e9"}});
    std::lock_guard lock(mu);
    st.clock_offset += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return reply(200, {{"ok", true}});
  }
  if (req.method == "POST" && what == "referral") {
    // A customer who registered through someone's link: the referral summary changes under the client.
    std::lock_guard lock(mu);
    User* u = st.user_by_name(body.value("user", "demo"));
    if (!u) return reply(404, {{"error", "no such customer"}});
    json r = {{"username", body.at("username").get<std::string>()},
              {"date", body.value("date", now_text())},
              {"deposit_count", body.value("deposit_count", 0)},
              {"deposit_total", body.value("deposit_total", 0.0)}};
    u->referred.push_back(r);
    return reply(200, {{"ok", true}, {"referred", u->referred.size()}});
  }
  reply(404, {{"error", "unknown control endpoint"}});
}

}  // namespace sim
