#pragma once
// The transport behind the service call; one shared instance per process, safe to use from any thread.
// A transport performs exactly one exchange: it follows no redirect and sends a request at most once.
// What to do with an answer (redirects, limits, errors) is the service call's business, so every
// transport behaves alike.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvano {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  bool has_body = false;                                     // never for HEAD (the service call sends a HEAD no body)
  std::string body;
  // The exchange ends (nothing received, or the body cut short) when this passes.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // An answer body longer than this is not read on: the exchange ends with `too_large`.
  std::size_t max_body = static_cast<std::size_t>(-1);
  // False for requests that change something: the transport must never send them a second time, not
  // even after a kept-alive connection turned out to be closed.
  bool may_resend = true;
};

struct HttpResponse {
  bool received = false;  // the status line and headers arrived
  std::string error;      // one line, when nothing was received
  long status = 0;
  // The Location header's value, when the answer has one; an empty value is a Location all the same.
  std::optional<std::string> location;
  bool body_complete = false;
  bool too_large = false;  // the body went past the request's max_body
  std::string body;
  // Nothing came back because the connection died under the request (a transport's own business).
  bool connection_died = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse perform(const HttpRequest& request) = 0;
};

}  // namespace zelvano
