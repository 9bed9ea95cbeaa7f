#include "state.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <ctime>

namespace sim {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string six_digit_code() {
  unsigned int v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
  return buf;
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string date_in_days(int days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

double money(double v) { return std::round(v * 100.0) / 100.0; }

std::string PasswordHash::derive(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 2000,
                    EVP_sha256(), sizeof out, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string license_key() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  std::string k = "ZLV";
  for (int i = 0; i < 16; ++i) {
    if (i % 4 == 0) k += '-';
    k += alphabet[b[i] % 34];
  }
  return k;
}

std::string host_of(const std::string& base_url) {
  auto s = base_url.find("://");
  std::string rest = s == std::string::npos ? base_url : base_url.substr(s + 3);
  return rest.substr(0, rest.find(':'));
}

std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

std::optional<double> whole_number(const json& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string s = trim(v.get<std::string>());
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    if (*end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
  return d;
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A DNS label: lower-case letters, digits and inner hyphens, 1 to 63 characters.
bool valid_label(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l)
    if (!is_lower_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

bool valid_username(const std::string& s) {
  if (s.size() < 3 || s.size() > 50) return false;
  for (char c : s)
    if (!is_lower_alnum(c) && !(c >= 'A' && c <= 'Z') && c != '_') return false;
  return true;
}

bool valid_email(const std::string& s) {
  if (s.size() > 254) return false;
  auto at = s.find('@');
  if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return false;
  auto dot = s.rfind('.');
  return dot != std::string::npos && dot > at + 1 && dot + 1 < s.size();
}

bool valid_domain(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  std::string_view rest(s);
  size_t labels = 0;
  std::string_view last;
  for (;;) {
    auto dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!valid_label(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels < 2 || last.size() < 2) return false;
  for (char c : last)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool valid_subdomain(const std::string& s) {
  if (s.empty() || s.size() > 100 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s)
    if (!is_lower_alnum(c) && c != '-') return false;
  return true;
}

bool valid_local_part(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!is_lower_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return is_lower_alnum(s.front()) && is_lower_alnum(s.back());
}

bool valid_mailbox_password(const std::string& s) {
  size_t chars = 0;
  bool letter = false, digit = false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Decode one code point; a stray continuation byte counts as a character of its own.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    ++chars;
    if (cp >= '0' && cp <= '9') digit = true;
    // Latin-1 Supplement and Latin Extended-A/B letters (ç, ğ, ı, ö, ş, ü…), not the two signs among them.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7))
      letter = true;
    i += len;
  }
  return chars >= 10 && letter && digit;
}

std::optional<std::string> text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace sim
