#include "core/url_resolve.hpp"

#include <algorithm>
#include <string_view>

namespace zelvano {
namespace {

// RFC 3986 section 5.2.4. Only literal dots count: "%2e" is a name, as libcurl treats it.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  auto drop_last_segment = [&out] {
    auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto end = in.find('/', in.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text starts with "scheme:".
bool has_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return false;
  return true;
}

}  // namespace

Result<UrlParts> parse_url(const std::string& text) {
  std::string_view rest(text);
  rest = rest.substr(0, rest.find('#'));
  for (unsigned char c : rest)
    if (c <= 0x20 || c >= 0x7f) return fail("a space, control or non-ASCII character in it");
  const auto sep = rest.find("://");
  if (sep == std::string_view::npos || !has_scheme(rest)) return fail("not a URL");
  UrlParts out;
  for (char c : rest.substr(0, sep)) out.scheme += lower(c);
  if (out.scheme != "https" && out.scheme != "http") return fail("not an http or https address");
  rest.remove_prefix(sep + 3);

  const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string authority(rest.substr(0, authority_end));
  rest.remove_prefix(authority_end);
  if (authority.find('@') != std::string::npos) return fail("a login part in it");
  for (char& c : authority) c = lower(c);
  std::string_view host(authority), port;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == host.npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!usable_host(host)) return fail("no usable host");
  out.host = std::string(host);
  if (port.empty()) {
    out.port = out.default_port();
  } else {
    long n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("no usable port");
      n = n * 10 + (c - '0');
      if (n > 65535) return fail("no usable port");
    }
    if (n < 1) return fail("no usable port");
    out.port = static_cast<int>(n);
  }

  std::string_view path = rest.substr(0, rest.find('?'));
  if (path.size() < rest.size()) out.query = std::string(rest.substr(path.size() + 1));
  out.path = remove_dot_segments(path);
  if (out.path.empty() || out.path.front() != '/') out.path.insert(0, "/");
  return out;
}

}  // namespace zelvano
