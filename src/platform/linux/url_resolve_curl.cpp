#include "core/url_resolve.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zelvano {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part as libcurl holds it (no decoding); none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Text libcurl would take as it is but that another parser would read otherwise: the caller encodes
// what it means to send.
bool printable_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// The parts libcurl connects to and sends, for the URL the handle holds.
Result<UrlParts> parts_of(CURLU* url) {
  UrlParts out;
  auto scheme = part(url, CURLUPART_SCHEME);
  if (!scheme || (*scheme != "https" && *scheme != "http")) return fail("not an http or https address");
  out.scheme = *scheme;
  if (part(url, CURLUPART_USER) || part(url, CURLUPART_PASSWORD) || part(url, CURLUPART_OPTIONS))
    return fail("a login part in it");
  if (part(url, CURLUPART_ZONEID)) return fail("a zone in its host");
  auto host = part(url, CURLUPART_HOST);
  if (!host) return fail("no usable host");
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!usable_host(*host)) return fail("no usable host");
  out.host = *host;
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::atoi(port->c_str()) : 0;
  if (out.port < 1 || out.port > 65535) return fail("no usable port");
  auto path = part(url, CURLUPART_PATH);
  out.path = path && !path->empty() ? *path : "/";
  out.query = part(url, CURLUPART_QUERY);
  return out;
}

// The host as written after "//", in lower case, as RFC 3986 reads it; empty when there is none.
std::string written_host(std::string_view after_slashes) {
  std::string_view authority = after_slashes.substr(0, after_slashes.find_first_of("/?#"));
  authority = authority.substr(authority.rfind('@') + 1);  // a login part is refused later
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos)
    authority = authority.substr(0, colon);
  std::string host(authority);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

}  // namespace

Result<UrlParts> parse_url(const std::string& text) {
  std::string without_fragment = text.substr(0, text.find('#'));
  if (!printable_ascii(without_fragment)) return fail("a space, control or non-ASCII character in it");
  // libcurl also takes "https:/host" and "https:host"; RFC 3986 reads a path there.
  const auto sep = without_fragment.find("://");
  if (sep == std::string::npos || sep == 0 || without_fragment.find_first_of(":/?") != sep) return fail("not a URL");
  // libcurl rewrites some hosts: it decodes escapes ("%6c%6f" connects to "lo") and spells out IPv4
  // shorthands ("8" is 0.0.0.8). Only a host it reads as written is taken.
  const std::string written = written_host(std::string_view(without_fragment).substr(sep + 3));
  if (!usable_host(written)) return fail("no usable host");
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, without_fragment.c_str(), 0) != CURLUE_OK)
    return fail("not a URL");
  auto parts = parts_of(url.get());
  if (parts && parts->host != written) return fail("a host read otherwise than written");
  return parts;
}

}  // namespace zelvano
