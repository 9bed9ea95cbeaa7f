// A service answer (status line, headers and body, as raw bytes on the wire) through the real HTTP
// client and the service call's answer handling. A loopback server sends the input as the answer to
// each request and closes the connection. Every answer gives a payload or one of the error shapes,
// a refused session clears the token, and no error text carries the key or the token.
#include "platform/linux/curl_http_client.hpp"
#include "core/service_call.hpp"
#include "fuzz_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace zelvano;

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    fuzz::require(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 16) == 0 &&
                      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
                  "cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  int port() const { return port_; }
  void answer_with(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string bytes;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes = answer_;
      }
      for (size_t off = 0; off < bytes.size();) {
        ssize_t n = send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_RDWR);
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

// A redirect to another host would leave the machine: such Location headers are renamed before they
// are sent (relative ones stay and lead back to this server). Folded header lines go out as they are:
// they once made libcurl read freed memory on a reused easy handle, which the client no longer reuses.
std::string keep_on_loopback(std::string_view input) {
  std::string out(input);
  size_t head_end = out.find("\r\n\r\n");
  if (head_end == std::string::npos) head_end = out.size();
  for (size_t start = 0; start < head_end;) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos || end > head_end) end = head_end;
    std::string_view line(out.data() + start, end - start);
    std::string lower;
    for (char ch : line.substr(0, 9)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.starts_with("location") && line.find("//") != std::string_view::npos) out[start] = 'X';
    start = end + 1;
  }
  return out;
}

struct Fixture {
  LoopbackServer server;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<HostState> state;
  Fixture() {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      unsetenv(v);
    state = std::make_shared<HostState>(store, "com.zelvano.clientarea.fuzz");
    state->api_base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1";
    state->api_key = fuzz::kKey;
    CurlClientOptions options;
    options.allow_plain_http = true;
    options.time_limit = std::chrono::milliseconds(3000);
    auto client = make_curl_client(options);
    fuzz::require(client.ok(), "no HTTP client");
    state->http = client.value();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  f.server.answer_with(keep_on_loopback(input));
  f.state->token.update(fuzz::kToken);

  CallResult result = service_call(*f.state, "GET", "licenses", Json());
  if (auto* err = std::get_if<ApiError>(&result)) {
    fuzz::require(err->code == "API" || err->code == "SESSION_EXPIRED" || err->code == "NETWORK",
                  "an error code outside API, SESSION_EXPIRED and NETWORK");
    if (err->code == "API") fuzz::require(err->status >= 300, "an API error for a success status");
    if (err->code == "SESSION_EXPIRED")
      fuzz::require(err->status == 401 && !f.state->token.snapshot(), "an expired session kept its token");
    if (err->code == "NETWORK") fuzz::require(err->status == 0, "a network error with a status");
    fuzz::require_no_secret(input, fuzz::envelope({false, err->to_json()}));
  } else {
    fuzz::envelope({true, std::get<Json>(result)});
  }
  return 0;
}
