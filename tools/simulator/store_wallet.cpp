// Store and wallet.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

void Service::Impl::products(Ctx& c) {
  json list = json::array();
  for (const auto& p : st.products) {
    json out = p;
    out.erase("download");
    out.erase("lifetime");
    list.push_back(out);
  }
  c.ok(list);
}

void Service::Impl::purchases(Ctx& c) { c.ok(c.user->purchases); }

bool Service::Impl::is_sub_pack(const json& p) {
  return p.value("id", 0) == 1 || lower_ascii(p.value("name", "")).find("subdomain") != std::string::npos;
}

bool Service::Impl::subdomain_taken(const std::string& domain) {
  for (const auto& u : st.users)
    for (const auto& l : u.licenses)
      if (l.value("domain", "") == domain) return true;
  return false;
}

void Service::Impl::buy(Ctx& c) {
  const json* product = nullptr;
  if (auto id = whole_number(c.body.value("urun_id", json())))
    for (const auto& p : st.products)
      if (p.value("id", 0) == *id) product = &p;
  if (!product) return c.fail(422, "product_not_found", {{"urun_id", {c.t("product_not_found")}}});
  User& u = *c.user;
  std::string domain;
  Errors e;
  if (is_sub_pack(*product)) {
    std::string sub = text(c.body, "subdomain").value_or("");
    domain = sub + "." + host_of(cfg.base_url);
    if (!valid_subdomain(sub))
      e.add("subdomain", c.t("subdomain_invalid"));
    else if (subdomain_taken(domain))
      e.add("subdomain", c.t("subdomain_taken"));
  } else {
    domain = text(c.body, "domain").value_or("");
    if (!valid_domain(domain)) e.add("domain", c.t("domain_invalid"));
  }
  if (!e.empty()) return c.invalid(e);
  double price = product->value("price", 0.0);
  if (u.credits + 1e-9 < price) return c.fail(422, "insufficient_credit", {{"credits", {c.t("insufficient_credit")}}});
  u.credits = money(u.credits - price);
  std::string dl = product->value("download", "");
  u.purchases.insert(u.purchases.begin(), json{{"product_name", product->value("name", "")},
                                               {"domain", domain},
                                               {"date", now_text()},
                                               {"download_url", dl.empty() ? "" : cfg.base_url + "/downloads/" + dl}});
  u.licenses.insert(u.licenses.begin(),
                    json{{"id", ++st.next_id},
                         {"domain", domain},
                         {"license_key", license_key()},
                         {"status", "active"},
                         {"expiry_date", product->value("lifetime", false) ? "" : date_in_days(365)}});
  u.invoices.insert(u.invoices.begin(), json{{"id", ++st.next_id},
                                             {"siparis_id", ++st.next_id},
                                             {"tarih", now_text()},
                                             {"toplam", price},
                                             {"durum", "Ödendi"},
                                             {"aciklama", product->value("name", "")}});
  c.ok({{"credits", u.credits}}, "purchased");
}

void Service::Impl::payment_methods(Ctx& c) {
  c.ok(
      {{"bonus_rate", st.bonus_rate}, {"methods", json::array({{{"key", "paytr"}, {"name", "PayTR (Kredi Kartı)"}}})}});
}

void Service::Impl::payments(Ctx& c) {
  size_t limit;
  if (!read_limit(c, limit)) return;
  c.ok(first(c.user->payments, limit));
}

void Service::Impl::paytr(Ctx& c) {
  auto amount = whole_number(c.body.value("amount", json()));
  if (!amount || *amount < 10 || *amount > 50000) {
    Errors e;
    e.add("amount", c.t("topup_range"));
    return c.invalid(e);
  }
  const long n = st.next_order++;
  // The service's order ids are numbers, but the client must also take text ones.
  const json id = c.act == "text_order_id" ? json("ZP-" + std::to_string(n)) : json(n);
  const std::string key = id.is_string() ? id.get<std::string>() : std::to_string(n);
  st.orders[key] = Order{id, c.user->id, static_cast<long>(*amount), false, now_text()};
  c.ok({{"order_id", id}, {"iframe_url", cfg.base_url + "/paytr/" + key}}, "order_created");
}

// Marks an order paid and credits the wallet (with the bonus) exactly once. Caller holds mu.
bool Service::Impl::pay_order(const std::string& id) {
  auto it = st.orders.find(id);
  if (it == st.orders.end()) return false;
  Order& o = it->second;
  if (o.paid) return true;
  User* u = st.user_by_id(o.user);
  if (!u) return false;
  o.paid = true;
  double credit = money(o.amount * (1.0 + st.bonus_rate / 100.0));
  u->credits = money(u->credits + credit);
  u->payments.insert(u->payments.begin(),
                     json{{"date", now_text()}, {"method", "PayTR (Kredi Kartı)"}, {"amount", o.amount}});
  print("order " + id + " paid: " + std::to_string(o.amount) + " + bonus");
  return true;
}

void Service::Impl::payment_status(Ctx& c) {
  auto it = st.orders.find(c.args.at(0));
  if (it == st.orders.end() || it->second.user != c.user->id) return c.fail(404, "not_found");
  c.ok({{"order_id", it->second.id}, {"status", it->second.paid ? "paid" : "pending"}, {"amount", it->second.amount}});
}

void Service::Impl::transfers(Ctx& c) {
  json list = json::array();
  const std::string me = c.user->username;
  for (const auto& t : st.transfers) {
    bool out = t["from"] == me, in = t["to"] == me;
    if (!out && !in) continue;
    list.push_back({{"date", t["date"]},
                    {"direction", out ? "out" : "in"},
                    {"party", out ? t["to"] : t["from"]},
                    {"amount", t["amount"]}});
  }
  c.ok(list);
}

void Service::Impl::transfer(Ctx& c) {
  User& u = *c.user;
  std::string recipient = trim(text(c.body, "recipient").value_or(""));
  auto amount = whole_number(c.body.value("amount", json()));
  Errors e;
  User* to = recipient.empty() ? nullptr : st.user_by_name(recipient);
  if (recipient.empty())
    e.add("recipient", c.t("required"));
  else if (!to)
    e.add("recipient", c.t("recipient_not_found"));
  else if (to == &u)
    e.add("recipient", c.t("recipient_self"));
  if (!amount || *amount < 1 || *amount > 5000) e.add("amount", c.t("transfer_range"));
  if (!e.empty()) return c.invalid(e);
  if (u.credits + 1e-9 < *amount) return c.fail(422, "insufficient_credit", {{"amount", {c.t("insufficient_credit")}}});
  u.credits = money(u.credits - *amount);
  to->credits = money(to->credits + *amount);
  st.transfers.insert(st.transfers.begin(),
                      json{{"date", now_text()}, {"from", u.username}, {"to", to->username}, {"amount", *amount}});
  c.ok({{"credits", u.credits}}, "transferred");
}

void Service::Impl::coupons(Ctx& c) { c.ok(c.user->coupons); }

void Service::Impl::coupon(Ctx& c) {
  std::string code = trim(text(c.body, "code").value_or(""));
  for (auto& ch : code)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  auto it = st.coupons.find(code);
  if (code.empty() || it == st.coupons.end()) return c.fail(422, "coupon_invalid", {{"code", {c.t("coupon_invalid")}}});
  if (!it->second.used_by.empty()) return c.fail(422, "coupon_used", {{"code", {c.t("coupon_used")}}});
  it->second.used_by = c.user->username;
  c.user->credits = money(c.user->credits + it->second.kredi);
  c.user->coupons.insert(c.user->coupons.begin(), json{{"code", code}, {"kredi", it->second.kredi}});
  c.ok({{"amount", it->second.kredi}, {"credits", c.user->credits}}, "coupon_redeemed");
}

void Service::Impl::referral(Ctx& c) {
  double total = 0;
  for (const auto& r : c.user->referred) total += r.value("deposit_total", 0.0);
  c.ok({{"link", cfg.base_url + "/?ref=" + c.user->referral_code},
        {"referred", c.user->referred},
        {"total_deposits", money(total)}});
}

}  // namespace sim
