#pragma once
// The one request procedure behind `api`, `session_check` and `logout`.
#include "core/host_state.hpp"
#include "core/http_rules.hpp"
#include "core/json_rules.hpp"
#include "core/result.hpp"
#include "core/url_resolve.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvano {

struct ApiError {
  std::string code;  // "API", "SESSION_EXPIRED", "NETWORK" or "BAD_METHOD"
  std::uint16_t status = 0;
  std::string message;
  Json errors;  // the service's `errors` member, only for "API"
  Json to_json() const;
};

using CallResult = std::variant<Json, ApiError>;

// An HTTP method token (RFC 9110 tchar), case-sensitive.
bool is_method_token(std::string_view method);

// application/x-www-form-urlencoded, as the URL Standard serializes it.
std::string form_urlencode(std::string_view text);

// The request URL for a path below the API base, with a GET body's members as query parameters.
// Fails when the text does not parse as a URL.
Result<std::string> build_request_url(const std::string& api_base, std::string_view path, const Json* get_params);

inline constexpr int kMaxRedirects = 10;

// Where a redirect's Location leads from `base`, as the build's URL parser reads it, or why it is not
// followed: a control character anywhere; a backslash before the query; a login part, a space or an
// escape before the path; a scheme without "//" and a host. Spaces and non-ASCII bytes after the host
// are encoded as upper-case UTF-8 escapes; an empty Location (or a fragment alone) is `base` itself.
Result<UrlParts> redirect_target(const std::string& base, std::string_view location);
// The screening and encoding alone: the reference redirect_target resolves.
Result<std::string> screen_location(std::string_view location);

// Whether a session token is sent back byte for byte by every transport: a header value with no space
// at either end (HTTP drops those, and libcurl drops a header of spaces alone). The empty token is.
bool token_sendable(std::string_view token);

// The method a redirect continues with: GET after a 303 (HEAD stays HEAD), and after a 301 or 302 of a
// POST, as browsers do; 307 and 308 keep method and body.
std::string method_after_redirect(std::string_view method, int status);

CallResult service_call(HostState& state, std::string_view method, std::string_view path, const Json& body);

}  // namespace zelvano
