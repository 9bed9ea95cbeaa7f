// The routing table: every method and path of the REST API, the handler that answers it, whether it
// needs a signed-in customer, and the body members that must be text when they are sent.
//
// A path part in braces is a parameter: {id} a record id (1 to 9 digits), {order} a payment order id
// (1 to 40 letters, digits or hyphens), {name} any part without a slash (at most 64 bytes).
#include "service_impl.hpp"

namespace sim {

const std::vector<Service::Impl::Route>& Service::Impl::routes() {
  static const std::vector<Route> r = {
      {"POST", "auth/login", &Impl::auth_login, false, {"email", "username", "password"}},
      {"POST", "auth/register", &Impl::auth_register, false, {"username", "email", "realname", "password"}},
      {"POST", "auth/verify", &Impl::auth_verify, false, {"challenge", "code"}},
      {"POST", "auth/resend", &Impl::auth_resend, false, {"challenge"}},
      {"GET", "auth/me", &Impl::auth_me, true, {}},
      {"POST", "auth/logout", &Impl::auth_logout, true, {}},
      {"GET", "panel/dashboard", &Impl::dashboard, true, {}},
      {"GET", "licenses", &Impl::licenses, true, {}},
      {"POST", "licenses/{id}/domain", &Impl::license_domain, true, {"domain"}},
      {"GET", "products", &Impl::products, true, {}},
      {"GET", "purchases", &Impl::purchases, true, {}},
      {"POST", "purchases/buy", &Impl::buy, true, {"domain", "subdomain"}},
      {"GET", "profile", &Impl::profile, true, {}},
      {"GET", "profile/links", &Impl::profile_links, true, {}},
      {"POST", "profile/update", &Impl::profile_update, true, {"phone", "discord", "email", "current_password"}},
      {"POST", "profile/password", &Impl::profile_password, true, {"current_password", "new_password"}},
      {"POST", "profile/links/{name}/unlink", &Impl::profile_unlink, true, {}},
      {"GET", "payments/methods", &Impl::payment_methods, true, {}},
      {"GET", "payments", &Impl::payments, true, {}},
      {"POST", "payments/paytr", &Impl::paytr, true, {}},
      {"GET", "payments/status/{order}", &Impl::payment_status, true, {}},
      {"GET", "wallet/transfers", &Impl::transfers, true, {}},
      {"POST", "wallet/transfer", &Impl::transfer, true, {"recipient"}},
      {"GET", "wallet/coupons", &Impl::coupons, true, {}},
      {"POST", "wallet/coupon", &Impl::coupon, true, {"code"}},
      {"GET", "wallet/referral", &Impl::referral, true, {}},
      {"GET", "tickets", &Impl::tickets, true, {}},
      {"POST", "tickets", &Impl::ticket_create, true, {"subject", "message", "category"}},
      {"GET", "tickets/{id}", &Impl::ticket_detail, true, {}},
      {"POST", "tickets/{id}/reply", &Impl::ticket_reply, true, {"message"}},
      {"POST", "tickets/{id}/close", &Impl::ticket_close, true, {}},
      {"GET", "invoices", &Impl::invoices, true, {}},
      {"GET", "webmail", &Impl::webmail, true, {}},
      {"POST", "webmail", &Impl::mailbox_create, true, {"local", "domain", "password"}},
      {"POST", "webmail/{id}/password", &Impl::mailbox_password, true, {"password"}},
      {"POST", "webmail/{id}/delete", &Impl::mailbox_delete, true, {}},
      {"GET", "mobile/announcements", &Impl::announcements, true, {}},
      {"GET", "mobile/announcements/{id}", &Impl::announcement, true, {}},
      {"POST", "mobile/announcements/{id}/comment", &Impl::comment, true, {"yorum"}},
  };
  return r;
}

namespace {

bool part_matches(std::string_view kind, std::string_view part) {
  if (part.empty()) return false;
  if (kind == "{id}") {
    if (part.size() > 9) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    return true;
  }
  if (kind == "{order}") {
    if (part.size() > 40) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
  }
  return part.size() <= 64;  // {name}
}

}  // namespace

bool Service::Impl::match_route(std::string_view pattern, std::string_view path, std::vector<std::string>& args) {
  args.clear();
  for (;;) {
    auto pe = pattern.find('/'), qe = path.find('/');
    std::string_view want = pattern.substr(0, pe), got = path.substr(0, qe);
    if (!want.empty() && want.front() == '{') {
      if (!part_matches(want, got)) return false;
      args.emplace_back(got);
    } else if (want != got) {
      return false;
    }
    if (pe == std::string_view::npos || qe == std::string_view::npos) return pe == qe;
    pattern.remove_prefix(pe + 1);
    path.remove_prefix(qe + 1);
  }
}

}  // namespace sim
