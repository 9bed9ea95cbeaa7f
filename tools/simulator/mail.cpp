// Webmail.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::webmail(Ctx& c) {
  User& u = *c.user;
  if (u.domains.empty()) return c.fail(404, "no_mail_domain");
  json boxes = json::array();
  for (const auto& m : u.mailboxes) {
    json box = {{"id", m["id"]}, {"email", m["email"]}};
    // Some deployments hand the mailbox password back; the client must show it when they do.
    if (c.act == "mailbox_passwords" && m.contains("password")) box["password"] = m["password"];
    boxes.push_back(box);
  }
  c.ok({{"domains", u.domains},
        {"price_credits", st.mailbox_price},
        {"mailboxes", boxes},
        {"webmail_url", cfg.base_url + "/webmail/"}});
}

void Service::Impl::mailbox_create(Ctx& c) {
  User& u = *c.user;
  if (u.domains.empty()) return c.fail(404, "no_mail_domain");
  std::string local = text(c.body, "local").value_or(""), domain = text(c.body, "domain").value_or(""),
              password = text(c.body, "password").value_or("");
  Errors e;
  if (local.empty())
    e.add("local", c.t("required"));
  else if (!valid_local_part(local))
    e.add("local", c.t("mailbox_local_invalid"));
  if (std::find(u.domains.begin(), u.domains.end(), domain) == u.domains.end())
    e.add("domain", c.t("mailbox_domain_invalid"));
  if (!valid_mailbox_password(password)) e.add("password", c.t("mailbox_password_rule"));
  std::string address = local + "@" + domain;
  for (const auto& m : u.mailboxes)
    if (m["email"] == address) e.add("local", c.t("mailbox_exists"));
  if (!e.empty()) return c.invalid(e);
  if (u.credits + 1e-9 < st.mailbox_price)
    return c.fail(422, "insufficient_credit", {{"credits", {c.t("insufficient_credit")}}});
  u.credits = money(u.credits - st.mailbox_price);
  long id = ++st.next_id;
  u.mailboxes.push_back({{"id", id}, {"email", address}, {"password", password}});
  c.ok({{"id", id}, {"email", address}}, "mailbox_created");
}

json* Service::Impl::mailbox_of(Ctx& c) {
  long id = c.id();
  for (auto& m : c.user->mailboxes)
    if (m["id"].get<long>() == id) return &m;
  return nullptr;
}

void Service::Impl::mailbox_password(Ctx& c) {
  json* box = mailbox_of(c);
  if (!box) return c.fail(404, "not_found");
  const std::string password = text(c.body, "password").value_or("");
  if (!valid_mailbox_password(password)) {
    Errors e;
    e.add("password", c.t("mailbox_password_rule"));
    return c.invalid(e);
  }
  (*box)["password"] = password;
  c.ok(nullptr, "mailbox_password_changed");
}

void Service::Impl::mailbox_delete(Ctx& c) {
  long id = c.id();
  auto& boxes = c.user->mailboxes;
  auto it = std::find_if(boxes.begin(), boxes.end(), [&](const json& m) { return m["id"].get<long>() == id; });
  if (it == boxes.end()) return c.fail(404, "not_found");
  boxes.erase(it);
  c.ok(nullptr, "mailbox_deleted");
}

}  // namespace sim
