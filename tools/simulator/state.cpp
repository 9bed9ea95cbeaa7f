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

const std::regex& username_re() {
  static const std::regex r("^[A-Za-z0-9_]{3,50}$");
  return r;
}
const std::regex& email_re() {
  static const std::regex r("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");
  return r;
}
const std::regex& domain_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9.-]{0,188}[a-z0-9])?\\.[a-z]{2,}$");
  return r;
}
const std::regex& subdomain_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9-]{0,98}[a-z0-9])?$");
  return r;
}
const std::regex& local_part_re() {
  static const std::regex r("^[a-z0-9]([a-z0-9._-]{0,62}[a-z0-9])?$");
  return r;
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

std::optional<std::string> text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace sim
