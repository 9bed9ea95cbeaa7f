// The routing table: every method and path of the REST API, the handler that answers it, and whether
// it needs a signed-in customer.
#include "service_impl.hpp"

namespace sim {

const std::vector<Service::Impl::Route>& Service::Impl::routes() {
  static const std::vector<Route> r = {
      {"POST", std::regex("auth/login"), &Impl::auth_login, false},
      {"POST", std::regex("auth/register"), &Impl::auth_register, false},
      {"POST", std::regex("auth/verify"), &Impl::auth_verify, false},
      {"POST", std::regex("auth/resend"), &Impl::auth_resend, false},
      {"GET", std::regex("auth/me"), &Impl::auth_me, true},
      {"POST", std::regex("auth/logout"), &Impl::auth_logout, true},
      {"GET", std::regex("panel/dashboard"), &Impl::dashboard, true},
      {"GET", std::regex("licenses"), &Impl::licenses, true},
      {"POST", std::regex("licenses/([0-9]{1,9})/domain"), &Impl::license_domain, true},
      {"GET", std::regex("products"), &Impl::products, true},
      {"GET", std::regex("purchases"), &Impl::purchases, true},
      {"POST", std::regex("purchases/buy"), &Impl::buy, true},
      {"GET", std::regex("profile"), &Impl::profile, true},
      {"GET", std::regex("profile/links"), &Impl::profile_links, true},
      {"POST", std::regex("profile/update"), &Impl::profile_update, true},
      {"POST", std::regex("profile/password"), &Impl::profile_password, true},
      {"POST", std::regex("profile/links/([^/]+)/unlink"), &Impl::profile_unlink, true},
      {"GET", std::regex("payments/methods"), &Impl::payment_methods, true},
      {"GET", std::regex("payments"), &Impl::payments, true},
      {"POST", std::regex("payments/paytr"), &Impl::paytr, true},
      {"GET", std::regex("payments/status/([0-9]{1,12})"), &Impl::payment_status, true},
      {"GET", std::regex("wallet/transfers"), &Impl::transfers, true},
      {"POST", std::regex("wallet/transfer"), &Impl::transfer, true},
      {"GET", std::regex("wallet/coupons"), &Impl::coupons, true},
      {"POST", std::regex("wallet/coupon"), &Impl::coupon, true},
      {"GET", std::regex("wallet/referral"), &Impl::referral, true},
      {"GET", std::regex("tickets"), &Impl::tickets, true},
      {"POST", std::regex("tickets"), &Impl::ticket_create, true},
      {"GET", std::regex("tickets/([0-9]{1,9})"), &Impl::ticket_detail, true},
      {"POST", std::regex("tickets/([0-9]{1,9})/reply"), &Impl::ticket_reply, true},
      {"POST", std::regex("tickets/([0-9]{1,9})/close"), &Impl::ticket_close, true},
      {"GET", std::regex("invoices"), &Impl::invoices, true},
      {"GET", std::regex("webmail"), &Impl::webmail, true},
      {"POST", std::regex("webmail"), &Impl::mailbox_create, true},
      {"POST", std::regex("webmail/([0-9]{1,9})/password"), &Impl::mailbox_password, true},
      {"POST", std::regex("webmail/([0-9]{1,9})/delete"), &Impl::mailbox_delete, true},
      {"GET", std::regex("mobile/announcements"), &Impl::announcements, true},
      {"GET", std::regex("mobile/announcements/([0-9]{1,9})"), &Impl::announcement, true},
      {"POST", std::regex("mobile/announcements/([0-9]{1,9})/comment"), &Impl::comment, true},
  };
  return r;
}

}  // namespace sim
