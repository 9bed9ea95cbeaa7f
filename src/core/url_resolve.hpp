#pragma once
// The URL parser of the build: what the transport itself reads a URL as. One definition per build:
// libcurl's URL API where the build has libcurl (url_resolve_curl.cpp), whose transport parses the URL
// it is given with that same API; RFC 3986 alone elsewhere (url_resolve_rfc3986.cpp), whose parts the
// WinHTTP transport connects to. Checks of where a request goes are made on these parts, and a request
// goes to the URL rebuilt from them, so what is checked is what is sent. The request-URL tables of the
// host tests hold both parsers to the same answers.
#include "core/result.hpp"

#include <optional>
#include <string>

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

// An absolute http or https URL, without a login part, of printable ASCII alone (a fragment is
// dropped). Fails with the reason otherwise.
Result<UrlParts> parse_url(const std::string& text);

// A reference (such as a Location header, screened and encoded by the caller) resolved against an
// absolute URL, RFC 3986 section 5.2: an empty reference is the base itself. Fails with the reason when
// the result is not a URL parse_url takes.
Result<UrlParts> resolve_reference(const std::string& base, const std::string& reference);

}  // namespace zelvano
