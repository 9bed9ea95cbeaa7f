#pragma once
// The URL parser of the build: what the transport itself reads a URL as. One parse_url per build:
// libcurl's URL API on Linux (platform/linux/url_resolve_curl.cpp), whose transport parses the URL it
// is given with that same API; RFC 3986 alone on Windows (platform/windows/url_resolve_rfc3986.cpp),
// whose parts the WinHTTP transport connects to. Each lives beside its transport. resolve_reference (url_reference.cpp)
// merges a reference with its base and hands the result to that parser. Checks of where a request goes are made on
// these parts, and a request goes to the URL rebuilt from them, so what is checked is what is sent. The request-URL
// tables of the host tests hold both parsers to the same answers.
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

struct UrlParts {
  std::string scheme;                // "http" or "https"
  std::string host;                  // lower case; an IPv6 address in brackets
  int port = 0;                      // 1 to 65535; the scheme's default when the URL names none
  std::string path;                  // starts with '/', dot segments resolved
  std::optional<std::string> query;  // the text after '?', as given

  int default_port() const { return scheme == "https" ? 443 : 80; }
  // The path and query, as the request line carries them.
  std::string target() const { return query ? path + "?" + *query : path; }
  // The URL rebuilt from the parts (the port only when it is not the scheme's default); it parses back
  // to the same parts.
  std::string url() const {
    std::string out = scheme + "://" + host;
    if (port != default_port()) out += ":" + std::to_string(port);
    return out + target();
  }
  bool operator==(const UrlParts&) const = default;
};

// Whether the text (between brackets) is an IPv6 address written as RFC 5952 writes it: lower-case
// hex without leading zeros, "::" for the longest run of two or more zero groups and nowhere else.
// libcurl rewrites any other spelling into this one; RFC 3986 would keep it.
inline bool canonical_ipv6(std::string_view text) {
  // Groups of one to four hex digits between ':'; false for anything else.
  auto groups_of = [](std::string_view part, unsigned* out, int& count) {
    if (part.empty()) return true;
    for (;;) {
      const auto colon = part.find(':');
      const std::string_view group = part.substr(0, colon);
      if (group.empty() || group.size() > 4 || count == 8) return false;
      unsigned value = 0;
      for (char c : group) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      out[count++] = value;
      if (colon == std::string_view::npos) return true;
      part.remove_prefix(colon + 1);
    }
  };
  unsigned head[8] = {}, tail[8] = {};
  int heads = 0, tails = 0;
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!groups_of(text, head, heads) || heads != 8) return false;
  } else if (!groups_of(text.substr(0, gap), head, heads) || !groups_of(text.substr(gap + 2), tail, tails) ||
             heads + tails > 7) {
    return false;
  }
  unsigned full[8] = {};
  for (int i = 0; i < heads; ++i) full[i] = head[i];
  for (int i = 0; i < tails; ++i) full[8 - tails + i] = tail[i];
  // The canonical spelling of those eight groups: the first longest run of two or more zeros as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && full[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::string group;
    for (unsigned v = full[i]; v; v >>= 4) group.insert(group.begin(), kHex[v & 15]);
    out += group.empty() ? "0" : group;
  }
  return out == text;
}

// A host as both parsers take it, in lower case: letters, digits, '-', '.', '_' and '~', or an IPv6
// address in brackets, canonically written. A name whose last label starts with a digit is an IPv4
// address, and only its dotted-decimal form is taken: libcurl rewrites "8" to "0.0.0.8" and "0x7f.1"
// to "127.0.0.1", where RFC 3986 keeps the name. (libcurl alone would also take escapes, which it
// decodes into other bytes.)
inline bool usable_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[')
    return host.size() > 2 && host.back() == ']' && canonical_ipv6(host.substr(1, host.size() - 2));
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~'))
      return false;
  std::string_view name = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  const auto last = name.rfind('.');
  const std::string_view last_label = last == std::string_view::npos ? name : name.substr(last + 1);
  if (last_label.empty() || last_label.front() < '0' || last_label.front() > '9') return true;
  if (name.size() != host.size()) return false;  // no trailing dot after an address
  int labels = 0;
  for (std::string_view rest = host;; ++labels) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 3 || (label.size() > 1 && label.front() == '0')) return false;
    int value = 0;
    for (char c : label) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return labels == 3;
}

// An absolute http or https URL, without a login part, of printable ASCII alone (a fragment is
// dropped). Fails with the reason otherwise.
Result<UrlParts> parse_url(const std::string& text);

// A reference (such as a Location header, screened and encoded by the caller) resolved against an
// absolute URL, RFC 3986 section 5.2: an empty reference is the base itself. Fails with the reason when
// the result is not a URL parse_url takes.
Result<UrlParts> resolve_reference(const std::string& base, const std::string& reference);

}  // namespace zelvano
