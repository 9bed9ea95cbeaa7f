// Account: overview, licences, profile, invoices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::dashboard(Ctx& c) {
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

void Service::Impl::licenses(Ctx& c) {
  size_t limit;
  if (!read_limit(c, limit)) return;
  c.ok(first(c.user->licenses, limit));
}

void Service::Impl::license_domain(Ctx& c) {
  long id = c.id();
  for (auto& l : c.user->licenses) {
    if (l["id"].get<long>() != id) continue;
    // The client sends the field as typed: surrounding spaces and capitals are the customer's, not a
    // different domain.
    const std::string domain = lower_ascii(trim(text(c.body, "domain").value_or("")));
    std::string sub_suffix = host_of(cfg.base_url);
    sub_suffix.insert(sub_suffix.begin(), '.');
    const bool own_subdomain = domain.size() > sub_suffix.size() &&
                               domain.compare(domain.size() - sub_suffix.size(), sub_suffix.size(), sub_suffix) == 0 &&
                               valid_subdomain(domain.substr(0, domain.size() - sub_suffix.size()));
    Errors e;
    if (domain.empty())
      e.add("domain", c.t("required"));
    else if (domain != l.value("domain", "") && !valid_domain(domain) && !own_subdomain)
      e.add("domain", c.t("domain_invalid"));
    if (!e.empty()) return c.invalid(e);
    l["domain"] = domain;
    return c.ok({{"id", id}, {"domain", domain}}, "license_moved");
  }
  c.fail(404, "not_found");
}

void Service::Impl::profile(Ctx& c) {
  User& u = *c.user;
  c.ok({{"username", u.username},
        {"realname", u.realname},
        {"phone", u.phone},
        {"email", u.email},
        {"credits", money(u.credits)},
        {"discord", u.discord_tag}});
}

void Service::Impl::profile_links(Ctx& c) {
  json j = c.user->links;
  j["discord_tag"] = c.user->discord_tag;
  c.ok(j);
}

void Service::Impl::profile_update(Ctx& c) {
  User& u = *c.user;
  Errors e;
  auto email = text(c.body, "email");
  bool email_change = email && lower_ascii(trim(*email)) != lower_ascii(u.email);
  if (email_change) {
    std::string want = trim(*email);
    if (!valid_email(want))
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

void Service::Impl::profile_password(Ctx& c) {
  User& u = *c.user;
  std::string current = text(c.body, "current_password").value_or(""),
              fresh = text(c.body, "new_password").value_or("");
  Errors e;
  if (!u.password.matches(current)) e.add("current_password", c.t("current_password_wrong"));
  if (utf8_length(fresh) < 6) e.add("new_password", c.t("password_length"));
  if (!e.empty()) return c.invalid(e);
  u.password = PasswordHash::make(fresh);
  // A new password ends every other session of this user; the one that changed it stays.
  std::erase_if(st.sessions, [&](const auto& s) { return s.second.user == u.id && s.first != c.token; });
  c.ok(nullptr, "password_changed");
}

void Service::Impl::profile_unlink(Ctx& c) {
  const std::string& provider = c.args.at(0);
  if (provider != "nv" && provider != "quorbit" && provider != "discord") return c.fail(404, "not_found");
  c.user->links[provider] = false;
  c.ok(nullptr, "unlinked");
}

void Service::Impl::invoices(Ctx& c) { c.ok(c.user->invoices); }

}  // namespace sim
