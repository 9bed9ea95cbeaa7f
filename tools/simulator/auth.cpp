// Authentication.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "service_impl.hpp"

namespace sim {

json Service::Impl::signed_in(User& u) {
  return {{"token", issue_token(u.id)}, {"user", u.record()}, {"two_factor", false}};
}

void Service::Impl::send_code(const std::string& challenge_id) {
  auto& ch = st.challenges[challenge_id];
  User* u = st.user_by_id(ch.user);
  // A resend replaces the code but keeps the count of wrong tries: resending is no way round the limit.
  ch.code = six_digit_code();
  ch.last_sent = st.now();
  if (ch.expires == Clock::time_point{}) ch.expires = ch.last_sent + kChallengeLifetime;
  auto& sent = st.codes[u->email];
  sent.push_back(ch.code);
  if (sent.size() > kCodesKeptPerAddress) sent.erase(sent.begin());
  // The simulator's "e-mail": the code goes to its console.
  print("e-mail to " + u->email + ": sign-in code " + ch.code);
}

json Service::Impl::start_challenge(User& u) {
  std::string id = random_hex(16);
  st.challenges[id].user = u.id;
  send_code(id);
  return {{"two_factor", true}, {"challenge", id}, {"email", u.email}};
}

void Service::Impl::auth_login(Ctx& c) {
  auto email = text(c.body, "email"), username = text(c.body, "username"), password = text(c.body, "password");
  Errors e;
  if ((!email || trim(*email).empty()) && (!username || trim(*username).empty())) e.add("username", c.t("required"));
  if (!password || password->empty()) e.add("password", c.t("required"));
  if (!e.empty()) return c.invalid(e);
  User* u = nullptr;
  if (username) u = st.user_by_name(trim(*username));
  if (!u && email) u = st.user_by_email(trim(*email));
  if (!u || !u->password.matches(*password)) return c.fail(401, "bad_credentials");
  if (u->two_factor) return c.ok(start_challenge(*u), "code_sent");
  c.ok(signed_in(*u), "signed_in");
}

void Service::Impl::auth_register(Ctx& c) {
  std::string username = text(c.body, "username").value_or(""), email = trim(text(c.body, "email").value_or("")),
              realname = text(c.body, "realname").value_or(""), password = text(c.body, "password").value_or("");
  Errors e;
  if (!valid_username(username))
    e.add("username", c.t("username_format"));
  else if (st.user_by_name(username))
    e.add("username", c.t("username_taken"));
  if (!valid_email(email))
    e.add("email", c.t("email_format"));
  else if (st.user_by_email(email))
    e.add("email", c.t("email_taken"));
  if (utf8_length(password) < 6) e.add("password", c.t("password_length"));
  if (!e.empty()) return c.invalid(e);
  User u;
  u.id = ++st.next_id;
  u.username = username;
  u.email = email;
  u.realname = realname;
  u.password = PasswordHash::make(password);
  u.created_at = now_text();
  u.links = {{"nv", false}, {"quorbit", false}, {"discord", false}};
  u.referral_code = lower_ascii(username);
  st.users.push_back(std::move(u));
  c.ok(signed_in(st.users.back()), "registered");
}

Challenge* Service::Impl::find_challenge(Ctx& c, std::string& id) {
  id = text(c.body, "challenge").value_or("");
  auto it = st.challenges.find(id);
  if (it == st.challenges.end()) return nullptr;
  if (st.now() > it->second.expires) {
    st.challenges.erase(it);
    return nullptr;
  }
  return &it->second;
}

void Service::Impl::auth_verify(Ctx& c) {
  std::string id;
  Challenge* ch = find_challenge(c, id);
  if (!ch) return c.fail(422, "challenge_expired", {{"challenge", {c.t("challenge_expired")}}});
  std::string code = trim(text(c.body, "code").value_or(""));
  if (!same_secret(code, ch->code)) {
    if (++ch->attempts > kMaxCodeAttempts) st.challenges.erase(id);
    return c.fail(401, "bad_code");
  }
  User* u = st.user_by_id(ch->user);
  st.challenges.erase(id);
  if (c.act == "second_factor_again") return c.ok(start_challenge(*u), "code_sent");
  c.ok(signed_in(*u), "signed_in");
}

void Service::Impl::auth_resend(Ctx& c) {
  std::string id;
  Challenge* ch = find_challenge(c, id);
  if (!ch) return c.fail(422, "challenge_expired", {{"challenge", {c.t("challenge_expired")}}});
  if (st.now() - ch->last_sent < kResendInterval) return c.fail(429, "resend_wait");
  send_code(id);
  c.ok(json::object(), "code_sent");
}

void Service::Impl::auth_me(Ctx& c) { c.ok({{"user", c.user->record()}}); }

void Service::Impl::auth_logout(Ctx& c) {
  st.sessions.erase(c.token);
  c.ok(nullptr, "logged_out");
}

}  // namespace sim
