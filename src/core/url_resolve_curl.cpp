#include "core/url_resolve.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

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
  if (!host || host->empty()) return fail("no host");
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  out.host = *host;
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::atoi(port->c_str()) : 0;
  if (out.port < 1 || out.port > 65535) return fail("no usable port");
  auto path = part(url, CURLUPART_PATH);
  out.path = path && !path->empty() ? *path : "/";
  out.query = part(url, CURLUPART_QUERY);
  return out;
}

}  // namespace

Result<UrlParts> parse_url(const std::string& text) {
  std::string without_fragment = text.substr(0, text.find('#'));
  if (!printable_ascii(without_fragment)) return fail("a space, control or non-ASCII character in it");
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, without_fragment.c_str(), 0) != CURLUE_OK)
    return fail("not a URL");
  return parts_of(url.get());
}

Result<UrlParts> resolve_reference(const std::string& base, const std::string& reference) {
  std::string ref = reference.substr(0, reference.find('#'));
  // libcurl resolves an empty reference to the base's folder; RFC 3986 to the base itself.
  if (ref.empty()) return parse_url(base);
  if (!printable_ascii(ref)) return fail("a space, control or non-ASCII character in it");
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return fail("not a URL");
  if (curl_url_set(url.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return fail("not a URL");
  return parts_of(url.get());
}

}  // namespace zelvano
