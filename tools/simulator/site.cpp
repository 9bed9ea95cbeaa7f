// Pages of the simulated web site.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::send_html(httplib::Response& res, int status, const std::string& title, const std::string& inner) {
  res.status = status;
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                      "</title><style>body{font-family:sans-serif;max-width:32rem;margin:3rem auto;padding:0 1rem}"
                      "button{font-size:1.1rem;padding:.6rem 2rem}</style></head><body>" +
                      inner + "</body></html>",
                  "text/html; charset=utf-8");
}

namespace {

bool download_name(const std::string& s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

}  // namespace

void Service::Impl::site(const httplib::Request& req, httplib::Response& res) {
  const Lang lang = lang_of(req);
  std::vector<std::string> m;
  if ((req.method == "GET" || req.method == "POST") && match_route("paytr/{order}", req.path.substr(1), m)) {
    const std::string& id = m[0];
    std::lock_guard lock(mu);
    auto it = st.orders.find(id);
    if (it == st.orders.end())
      return send_html(res, 404, msg(lang, "not_found"), "<p>" + msg(lang, "not_found") + "</p>");
    std::string title = msg(lang, "pay_title");
    std::string head = "<h1>" + html_escape(title) + "</h1><p>" + msg(lang, "pay_order") + " #" + html_escape(id) +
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
                     head + "<form method=\"post\" action=\"/paytr/" + html_escape(id) +
                         "\"><button type=\"submit\" id=\"pay\">" + msg(lang, "pay_button") + "</button></form>");
  }
  if (req.method == "GET" && match_route("downloads/{name}", req.path.substr(1), m) && download_name(m[0])) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + m[0] + "\"");
    res.set_content("Zelvano simulator download: " + m[0] + "\n", "application/octet-stream");
    return;
  }
  if (req.method == "GET" && (req.path == "/webmail" || req.path == "/webmail/"))
    return send_html(res, 200, "Webmail", "<h1>Webmail</h1><p>Zelvano simulator webmail.</p>");
  if (req.method == "GET" && req.path == "/")
    return send_html(res, 200, "Zelvano", "<h1>Zelvano</h1><p>Zelvano service simulator.</p>");
  send_error(res, 404, msg(lang, "no_route"));
}

}  // namespace sim
