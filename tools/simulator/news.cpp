// Announcements.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

json* Service::Impl::announcement_of(Ctx& c) {
  long id = c.id();
  for (auto& a : st.announcements)
    if (a["id"].get<long>() == id) return &a;
  return nullptr;
}

void Service::Impl::announcements(Ctx& c) {
  size_t limit;
  if (!read_limit(c, limit)) return;
  json list = json::array();
  for (const auto& a : st.announcements) {
    if (list.size() >= limit) break;
    json row = {{"id", a["id"]}, {"baslik", a["baslik"]}};
    if (a.contains("tarih")) row["tarih"] = a["tarih"];
    if (a.contains("ozet")) row["ozet"] = a["ozet"];
    list.push_back(row);
  }
  c.ok(list);
}

void Service::Impl::announcement(Ctx& c) {
  json* a = announcement_of(c);
  if (!a) return c.fail(404, "not_found");
  c.ok(*a);
}

void Service::Impl::comment(Ctx& c) {
  json* a = announcement_of(c);
  if (!a) return c.fail(404, "not_found");
  std::string yorum = text(c.body, "yorum").value_or("");
  if (utf8_length(trim(yorum)) < 3) {
    Errors e;
    e.add("yorum", c.t("comment_short"));
    return c.invalid(e);
  }
  (*a)["comments"].push_back({{"yorum_yazan", c.user->username}, {"yorum_tarih", now_text()}, {"yorum", yorum}});
  c.ok(nullptr, "comment_added");
}

}  // namespace sim
