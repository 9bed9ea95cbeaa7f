// Support tickets.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

json* Service::Impl::ticket_of(Ctx& c) {
  long id = c.id();
  for (auto& t : c.user->tickets)
    if (t["id"].get<long>() == id) return &t;
  return nullptr;
}

void Service::Impl::tickets(Ctx& c) {
  json list = json::array();
  for (const auto& t : c.user->tickets)
    list.push_back({{"id", t["id"]},
                    {"title", t["title"]},
                    {"category", t["category"]},
                    {"status", t["status"]},
                    {"last_update", t["last_update"]}});
  std::sort(list.begin(), list.end(), [](const json& a, const json& b) { return a["id"] > b["id"]; });
  c.ok(list);
}

void Service::Impl::ticket_create(Ctx& c) {
  static const std::vector<std::string> categories = {"Teknik", "Lisans", "Ödeme", "Kurulum", "Genel"};
  std::string subject = trim(text(c.body, "subject").value_or("")), message = text(c.body, "message").value_or(""),
              category = text(c.body, "category").value_or("");
  Errors e;
  if (subject.empty()) e.add("subject", c.t("required"));
  if (trim(message).empty()) e.add("message", c.t("required"));
  if (std::find(categories.begin(), categories.end(), category) == categories.end())
    e.add("category", c.t("category_invalid"));
  if (!e.empty()) return c.invalid(e);
  long id = ++st.next_id;
  std::string now = now_text();
  c.user->tickets.push_back({{"id", id},
                             {"title", subject},
                             {"category", category},
                             {"status", 0},
                             {"created_at", now},
                             {"last_update", now},
                             {"message", message},
                             {"replies", json::array()}});
  c.ok({{"id", id}}, "ticket_created");
}

void Service::Impl::ticket_detail(Ctx& c) {
  json* t = ticket_of(c);
  if (!t) return c.fail(404, "not_found");
  c.ok(*t);
}

void Service::Impl::ticket_reply(Ctx& c) {
  json* t = ticket_of(c);
  if (!t) return c.fail(404, "not_found");
  if ((*t)["status"] == 3) return c.fail(422, "ticket_closed_no_reply", {{"message", {c.t("ticket_closed_no_reply")}}});
  std::string message = text(c.body, "message").value_or("");
  if (trim(message).empty()) {
    Errors e;
    e.add("message", c.t("required"));
    return c.invalid(e);
  }
  std::string now = now_text();
  (*t)["replies"].push_back({{"author", c.user->username}, {"date", now}, {"content", message}});
  // Support answers at once, so a staff reply can be seen without a second party.
  (*t)["replies"].push_back({{"author", "zelvano_destek"}, {"date", now}, {"content", c.t("staff_auto_reply")}});
  (*t)["status"] = 1;
  (*t)["last_update"] = now;
  c.ok(nullptr, "reply_sent");
}

void Service::Impl::ticket_close(Ctx& c) {
  json* t = ticket_of(c);
  if (!t) return c.fail(404, "not_found");
  (*t)["status"] = 3;
  (*t)["last_update"] = now_text();
  c.ok(nullptr, "ticket_closed");
}

}  // namespace sim
