#include "core/service_call.hpp"

#include "core/origin.hpp"

#include <algorithm>
#include <chrono>

namespace zelvano {

Json ApiError::to_json() const {
  return Json{{"code", code}, {"status", status}, {"message", message}, {"errors", errors}};
}

bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    ok = ok || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// What the URL Standard's parser does before a path and query reach the URL resolver, where the two differ:
// tabs and line breaks vanish, a fragment is not part of the request, and bytes a URL cannot carry are
// percent-encoded with upper-case hex (libcurl's own encoder writes lower case and turns spaces into '+').
std::string standard_url_text(std::string_view text) {
  std::string out;
  bool in_query = false;
  for (unsigned char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '#') break;
    if (c == '?') in_query = true;
    if (c == '\\' && !in_query) c = '/';
    bool encode = c < 0x20 || c >= 0x7f || c == ' ' || c == '"' || c == '<' || c == '>';
    if (!in_query)
      encode = encode || c == '`' || c == '{' || c == '}';
    else
      encode = encode || c == '\'';
    if (encode)
      percent_encode_byte(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep)
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      percent_encode_byte(out, c);
  }
  return out;
}

namespace {

// Text that URL parsing would leave exactly as it is: no dot segments, escapes, query, fragment or
// characters to encode. Most paths the page sends are like this, and URL parsing costs more than
// the rest of the call.
bool plain_path(std::string_view path) {
  for (unsigned char c : path) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
              c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

void append_query(std::string& query, const Json* get_params) {
  if (!get_params || !get_params->is_object()) return;
  for (const auto& [name, value] : get_params->items()) {  // ascending byte order of the names
    if (value.is_null()) continue;
    if (!query.empty()) query += '&';
    query += form_urlencode(name) + '=' +
             form_urlencode(value.is_string() ? value.get_ref<const std::string&>() : to_compact(value));
  }
}

}  // namespace

Result<std::string> build_request_url(const std::string& api_base, std::string_view path, const Json* get_params) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (plain_path(path)) {
    std::string result = api_base + "/" + std::string(path);
    std::string query;
    append_query(query, get_params);
    if (!query.empty()) result += "?" + query;
    return result;
  }
  auto parts = parse_url(standard_url_text(api_base + "/" + std::string(path)));
  if (!parts) return fail(parts.error());
  // The path's own query, followed by the body's parameters; no '?' when both are empty.
  std::string query = parts->query.value_or("");
  append_query(query, get_params);
  parts->query = query.empty() ? std::nullopt : std::optional<std::string>(std::move(query));
  return parts->url();
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the scheme of a reference ends (its ':'), or npos when it names none.
std::size_t scheme_end(std::string_view ref) {
  const auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = ref[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::string_view::npos;
  }
  return colon;
}

}  // namespace

Result<std::string> screen_location(std::string_view location) {
  // A field value has no white space at either end; libcurl 7.88 hands an empty one over as "\r".
  while (!location.empty() && space(location.front())) location.remove_prefix(1);
  while (!location.empty() && space(location.back())) location.remove_suffix(1);
  for (unsigned char c : location)
    if (c < 0x20 || c == 0x7f) return fail("a control character in it");
  location = location.substr(0, location.find('#'));
  // Parsers disagree on these (a backslash is a slash to the URL Standard, a login character to
  // libcurl; "https:/host" is a host to libcurl, a path to the others); none belongs in an address
  // the service sends.
  if (location.substr(0, location.find('?')).find('\\') != std::string_view::npos) return fail("a backslash in it");
  std::size_t path_at = 0;
  if (const auto colon = scheme_end(location); colon != std::string_view::npos) {
    if (!location.substr(colon + 1).starts_with("//")) return fail("a scheme without an authority");
    path_at = colon + 1;
  } else if (location.substr(0, location.find_first_of("/?")).find(':') != std::string_view::npos) {
    return fail("not a URL");  // a relative path's first segment holds no ':' (RFC 3986 section 4.2)
  }
  if (location.substr(path_at).starts_with("//")) {
    path_at = std::min(location.find_first_of("/?", path_at + 2), location.size());
    const std::string_view head = location.substr(0, path_at);
    if (head.ends_with("//")) return fail("no host");
    if (head.find('@') != std::string_view::npos) return fail("a login part in it");
    if (head.find(' ') != std::string_view::npos) return fail("a space before its path");
    if (head.find('%') != std::string_view::npos) return fail("an escape before its path");
    for (unsigned char c : head)
      if (c >= 0x80) return fail("a non-ASCII host");
  }
  // What is left to encode (spaces and non-ASCII after the host) is encoded as a browser does: UTF-8
  // bytes as upper-case escapes, the same on every transport.
  return standard_url_text(location);
}

Result<UrlParts> redirect_target(const std::string& base, std::string_view location) {
  auto reference = screen_location(location);
  if (!reference) return fail(reference.error());
  return resolve_reference(base, *reference);
}

bool token_sendable(std::string_view token) {
  return header_value_ok(token) && (token.empty() || (token.front() != ' ' && token.back() != ' '));
}

std::string method_after_redirect(std::string_view method, int status) {
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) return "GET";
  return std::string(method);
}

namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ApiError network(std::string message) { return ApiError{"NETWORK", 0, std::move(message), nullptr}; }

constexpr char kUrlTooLong[] = "URL rejected: longer than 8 MB";

// Methods an HTTP client may repeat without changing anything beyond the first time.
bool replay_safe(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// One exchange after another until an answer that is not a redirect to follow. Secrets go only to the
// configured origin: a redirect anywhere else ends the call before anything is sent there.
std::variant<HttpResponse, ApiError> exchange(HostState& state, HttpRequest request) {
  const auto deadline = std::chrono::steady_clock::now() + state.time_limit;
  for (int hop = 0;; ++hop) {
    if (request.url.size() > kMaxUrlBytes) return network(kUrlTooLong);
    request.deadline = deadline;
    request.max_body = kMaxAnswerBytes;
    request.may_resend = replay_safe(request.method);
    HttpResponse response = state.http->perform(request);
    if (response.too_large)
      return network("the service's answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) +
                     " MiB; it was not read");
    if (!response.received) return network(response.error);
    if (!is_redirect(response.status) || !response.location) return response;
    if (hop == kMaxRedirects) return network("the service redirected more than 10 times in a row");
    // Checked on the parts the transport's own parser finds; the request goes to the URL rebuilt from them.
    auto next = redirect_target(request.url, *response.location);
    if (!next) return network("the service redirected to an address that was refused (" + next.error() + ")");
    auto service = parse_url(state.api_base);
    if (!service || !same_origin(*next, *service))
      return network("the service redirected to another address; the request was not sent there");
    const std::string method = method_after_redirect(request.method, static_cast<int>(response.status));
    if (method != request.method && method == "GET") {
      request.has_body = false;
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) { return h.first == "Content-Type"; });
    }
    request.method = method;
    request.url = next->url();
  }
}

}  // namespace

CallResult service_call(HostState& state, std::string_view method, std::string_view path, const Json& body) {
  if (!is_method_token(method)) return ApiError{"BAD_METHOD", 0, "bad method", nullptr};

  const std::string language = state.language.get();
  const Token token = state.token.snapshot();

  const bool is_get = method == "GET";
  const bool has_body = !body.is_null();
  // A body means nothing to HEAD, and transports differ on sending one: it is never sent.
  const bool sends_body = has_body && !is_get && method != "HEAD";
  // Refused before parsing, which would fail on it with words of its own.
  if (state.api_base.size() + 1 + path.size() > kMaxUrlBytes) return network(kUrlTooLong);
  auto url = build_request_url(state.api_base, path, is_get && has_body ? &body : nullptr);
  if (!url) return network("URL rejected: the request path does not form a valid URL");

  HttpRequest request;
  request.method = std::string(method);
  request.url = *url;
  request.headers = {{"X-API-Key", state.api_key}, {"Accept", "application/json"}, {"Accept-Language", language}};
  if (token) {
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.headers.emplace_back("X-Access-Token", *token);
  }
  if (sends_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.has_body = true;
    request.body = to_compact(body);
  }
  // Checked here rather than in a transport: each transport would refuse, split, trim or re-encode a
  // different set of characters.
  if (token && !token_sendable(*token))
    return network("invalid header value: the session token cannot be sent as it is");
  for (const auto& [name, value] : request.headers)
    if (!header_value_ok(value))
      return network("invalid header value: " + name + " contains a control or non-ASCII character");

  auto exchanged = exchange(state, std::move(request));
  if (auto* err = std::get_if<ApiError>(&exchanged)) return std::move(*err);
  const HttpResponse& response = std::get<HttpResponse>(exchanged);

  const auto status = static_cast<std::uint16_t>(response.status);
  const Json parsed = response.body_complete ? parse_or_null(response.body) : Json();

  if (status < 300) {
    if (parsed.is_object()) {
      auto data = parsed.find("data");
      if (data != parsed.end()) {
        if (data->is_object()) {
          auto tok = data->find("token");
          // A token that could not be sent back byte for byte would break every later call, across
          // restarts too: it is not taken, and the one held stays.
          if (tok != data->end() && tok->is_string() && token_sendable(tok->get_ref<const std::string&>()))
            state.token.update(tok->get<std::string>());
        }
        return *data;
      }
    }
    return parsed;
  }

  std::string message = "Error";
  Json errors;
  if (parsed.is_object()) {
    auto m = parsed.find("message");
    if (m != parsed.end() && m->is_string()) message = m->get<std::string>();
    auto e = parsed.find("errors");
    if (e != parsed.end()) errors = *e;
  }
  if (status == 401 && token && !path.starts_with("auth/login") && !path.starts_with("auth/verify")) {
    state.token.update(std::nullopt);
    return ApiError{"SESSION_EXPIRED", 401, message, nullptr};
  }
  return ApiError{"API", status, message, errors};
}

}  // namespace zelvano
