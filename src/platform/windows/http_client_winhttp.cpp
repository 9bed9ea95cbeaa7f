// The WinHTTP transport: one session for the process (WinHTTP pools its connections per session), one
// exchange per call within the call's deadline, nothing WinHTTP would do on its own behind our back
// (redirects, cookies, logins, decompression, a second send).
#include "core/answer_head.hpp"
#include "platform/windows/windows_platform.hpp"

#include "core/url_resolve.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <optional>

namespace zelvano {

std::string winhttp_error_text(unsigned long code, const wchar_t* module) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the request timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the service's host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the service";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the service was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the service's certificate could not be verified (TLS failure)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the service sent an answer that is not HTTP";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "URL rejected: the request URL is not valid";
    default: {
      std::string words = system_message(code, module);
      return "WinHTTP error " + std::to_string(code) + (words.empty() ? "" : ": " + words);
    }
  }
}

namespace {

using Clock = std::chrono::steady_clock;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

std::wstring widen_ascii(std::string_view s) {
  // Header names, values and URLs reach WinHTTP byte for byte: all are ASCII (values and URLs are
  // checked before), so no code page comes into it.
  std::wstring out;
  out.reserve(s.size());
  for (unsigned char c : s) out += static_cast<wchar_t>(c);
  return out;
}

// The answer's Location as the bytes that came (none when it has none; an empty one is kept), for the
// service call to encode as libcurl's build does. WinHTTP hands header values over decoded with the
// ANSI code page (measured under Wine 8.0: the byte 0x9F of a UTF-8 "ş" arrives as U+0178, as code page
// 1252 has it); encoding them back with that code page gives the bytes the service sent. A character the
// code page cannot give back is kept as a control character, so such a Location is refused rather than
// followed somewhere else.
std::optional<std::string> location_of(HINTERNET request) {
  DWORD bytes = 0;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                           &bytes, WINHTTP_NO_HEADER_INDEX) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::nullopt;  // none (ERROR_WINHTTP_HEADER_NOT_FOUND)
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t));
  if (value.empty()) return std::string();
  const int length = static_cast<int>(value.size());
  const bool utf8 = GetACP() == CP_UTF8;  // takes neither the flag nor the default-character report
  BOOL lost = FALSE;
  std::string out(static_cast<std::size_t>(length) * 4, '\0');
  const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, value.data(), length, out.data(),
                                    static_cast<int>(out.size()), nullptr, utf8 ? nullptr : &lost);
  if (n <= 0 || lost) return std::string("\x7f");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(WinHttpClientOptions options, HINTERNET shared, HINTERNET fresh)
      : options_(std::move(options)), shared_(shared), fresh_(fresh) {}

  HttpResponse perform(const HttpRequest& request) override {
    HttpResponse response;
    for (const auto& [name, value] : request.headers) {
      if (!header_value_ok(value)) {
        response.error = "invalid header value: " + name + " contains a control character";
        return response;
      }
    }
    const Clock::time_point deadline = std::min(request.deadline, Clock::now() + options_.time_limit);
    // The parts the service call checked: the same parser, the same URL.
    auto url = parse_url(request.url);
    if (!url) {
      response.error = "URL rejected: the request URL is not valid";
      return response;
    }
    if (url->scheme == "http" && !options_.allow_plain_http) {
      response.error = "refused to send a request over plain http";
      return response;
    }
    // A replay-safe request whose connection died before any of an answer came back (a kept one the
    // service had closed) goes out once more, on a connection of its own. WinHTTP does not tell
    // whether it reused a connection, so a fresh one that failed this way is tried once more too.
    response = exchange(*url, request, deadline, !request.may_resend);
    if (request.may_resend && response.connection_died && Clock::now() < deadline)
      response = exchange(*url, request, deadline, true);
    return response;
  }

 private:
  // Every WinHTTP timeout bounds one phase; set to the time left, they bound the request as a whole.
  static bool arm(HINTERNET request, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) return false;
    DWORD d = static_cast<DWORD>(ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &d, sizeof d);
    return true;
  }

  // One request and its answer, never sent twice: redirects are the service call's to follow.
  HttpResponse exchange(const UrlParts& url, const HttpRequest& request, Clock::time_point deadline, bool fresh) {
    const std::string& method = request.method;
    const bool send_body = request.has_body && method != "HEAD";
    HttpResponse response;
    auto fail = [&](DWORD code) {
      response = HttpResponse{};
      response.error = winhttp_error_text(code);
      return response;
    };
    auto timed_out = [&] { return fail(ERROR_WINHTTP_TIMEOUT); };
    auto died = [&](DWORD code) {
      fail(code);
      response.connection_died =
          code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      return response;
    };

    Handle connect(WinHttpConnect(fresh ? fresh_ : shared_, widen_ascii(url.host).c_str(),
                                  static_cast<INTERNET_PORT>(url.port), 0));
    if (!connect) return fail(GetLastError());
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    Handle req(WinHttpOpenRequest(connect.h, widen_ascii(method).c_str(), widen_ascii(url.target()).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req) return fail(GetLastError());
    // Cookies, redirects and logins stay with us: none is kept, followed or answered behind our back.
    // A request that changes something goes out on a connection of its own, which closes after it: on
    // a kept-alive connection the service may close just as it reads the request, and it is lost.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    if (fresh) features |= WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD head_cap = static_cast<DWORD>(kMaxHeadBytes);
    WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap, sizeof head_cap);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      if (!send_body && name == "Content-Type") continue;
      headers += widen_ascii(name) + L": " + widen_ascii(value) + L"\r\n";
    }
    headers += L"User-Agent: " + widen_ascii(kUserAgent) + L"\r\n";
    if (!WinHttpAddRequestHeaders(req.h, headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail(GetLastError());

    if (!arm(req.h, deadline)) return timed_out();
    const DWORD body_size = send_body ? static_cast<DWORD>(request.body.size()) : 0;
    void* body = send_body && body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0))
      return died(GetLastError());
    AnswerHead head;
    // WinHTTP skips an interim head on its own or hands it over like a final one; then the final
    // head follows on the next receive.
    for (;;) {
      if (!arm(req.h, deadline)) return timed_out();
      if (!WinHttpReceiveResponse(req.h, nullptr)) {
        const DWORD code = GetLastError();
        if (head.error().empty()) return died(code);
        response.error = head.error();
        return response;
      }
      auto raw = raw_head(req.h);
      if (!raw) return fail(GetLastError());
      for (std::size_t at = 0; at < raw->size() && !head.complete();) {
        std::size_t end = raw->find('\n', at);
        end = end == std::string::npos ? raw->size() : end + 1;
        if (!head.feed(std::string_view(*raw).substr(at, end - at))) break;
        at = end;
      }
      if (head.refused()) {
        response.error = head.error();
        return response;
      }
      if (head.complete()) break;
      if (head.error().find("interim") == std::string::npos) {  // WinHTTP's head did not end
        response.error = head.error();
        return response;
      }
    }
    response.received = true;
    response.status = head.status();
    const DWORD status = static_cast<DWORD>(head.status());
    DWORD size = 0;

    if (status >= 300 && status < 400) response.location = location_of(req.h);

    if (method == "HEAD") {
      response.body_complete = true;
      return response;
    }
    for (;;) {
      if (!arm(req.h, deadline)) return response;  // the head arrived; the body did not in time
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(req.h, &available)) return response;
      if (available == 0) break;
      if (response.body.size() + available > std::min(options_.max_body_bytes, request.max_body)) {
        HttpResponse cut;
        cut.status = response.status;
        cut.too_large = true;
        cut.error = "the answer is too large";
        return cut;
      }
      size_t at = response.body.size();
      response.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(req.h, response.body.data() + at, available, &read)) {
        response.body.resize(at);
        return response;
      }
      response.body.resize(at + read);
    }
    // A body cut short by the service ends like a complete one in WinHTTP: hold it to its announced length.
    DWORD announced = 0;
    size = sizeof announced;
    if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size, WINHTTP_NO_HEADER_INDEX) &&
        announced != response.body.size())
      return response;
    response.body_complete = true;
    return response;
  }

  // The head as WinHTTP read it, one line a CRLF, the empty line that ends it included.
  static std::optional<std::string> raw_head(HINTERNET req) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
  }

  WinHttpClientOptions options_;
  // Both live as long as the process: the client is never destroyed before exit.
  HINTERNET shared_;  // kept-alive connections, for requests that may be sent again
  HINTERNET fresh_;   // one connection per request, closed after it
};

}  // namespace

namespace {

HINTERNET open_session(const ProxyChoice& proxy) {
  std::wstring agent;  // none here: the User-Agent goes out as our last header instead
  HINTERNET session = nullptr;
  switch (proxy.kind) {
    case ProxyChoice::kNamed:
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, widen_ascii(proxy.server).c_str(),
                            WINHTTP_NO_PROXY_BYPASS, 0);
      break;
    case ProxyChoice::kDirect:
      session =
          WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      break;
    case ProxyChoice::kSystem:
      // The user's proxy settings (Windows 8.1 and later); older systems take WinHTTP's own setting.
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
      break;
  }
  if (!session) return nullptr;
  // TLS 1.2 and 1.3 only; older protocols are off for the service.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> make_winhttp_client(const WinHttpClientOptions& options, const ProxyChoice& proxy) {
  HINTERNET shared = open_session(proxy);
  if (!shared) return fail("cannot open a WinHTTP session: " + winhttp_error_text(GetLastError()));
  // Connections are pooled per session: requests that change something use a session whose pool stays
  // empty, so each gets a connection of its own that no earlier call has left open.
  HINTERNET fresh = open_session(proxy);
  if (!fresh) {
    WinHttpCloseHandle(shared);
    return fail("cannot open a WinHTTP session: " + winhttp_error_text(GetLastError()));
  }
  return std::shared_ptr<HttpClient>(std::make_shared<WinHttpClient>(options, shared, fresh));
}

ClientFactory winhttp_client_factory(EnvLookup env) {
  return [env = std::move(env)](const Config& config) -> Result<std::shared_ptr<HttpClient>> {
    if (!config.ca_file.empty()) return fail(kCaFileRefusedText);
    auto scheme = config.origin.substr(0, config.origin.find(':'));
    auto proxy = proxy_from_environment(env, scheme, config.host);
    if (!proxy) return fail(proxy.error());
    WinHttpClientOptions options;
    options.allow_plain_http = scheme == "http";
    return make_winhttp_client(options, *proxy);
  };
}

}  // namespace zelvano
