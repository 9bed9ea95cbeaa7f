#include "tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void addr_text(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

// Acknowledges at once what arrives next (Linux resets this after each ACK, so it is set before every
// read). A client that writes a request's head and body separately (WinHTTP under Wine does) waits for
// that ACK before sending the body; a delayed one would add ~40 ms to every request with a body.
void quick_ack(int sock) {
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

class TlsStream final : public httplib::Stream {
 public:
  TlsStream(SSL* ssl, int sock, int read_ms, int write_ms)
      : ssl_(ssl), sock_(sock), read_ms_(read_ms), write_ms_(write_ms) {}

  bool is_readable() const override { return pos_ < buf_.size() || SSL_pending(ssl_) > 0; }
  bool is_writable() const override { return !dropped_ && wait_fd(sock_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buf_.size()) {
      if (dropped_) return -1;
      if (SSL_pending(ssl_) == 0 && !wait_fd(sock_, POLLIN, read_ms_)) return -1;
      char tmp[16384];
      quick_ack(sock_);
      int n = SSL_read(ssl_, tmp, sizeof tmp);
      if (n <= 0) return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      buf_.assign(tmp, tmp + n);
      pos_ = 0;
    }
    size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    seen_.append(ptr, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dropped_) return -1;
    size_t done = 0;
    while (done < size) {
      if (!wait_fd(sock_, POLLOUT, write_ms_)) return -1;
      int n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 20)));
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addr_text(ss, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) addr_text(ss, ip, port);
  }
  socket_t socket() const override { return sock_; }

  bool has_buffered() const { return pos_ < buf_.size() || SSL_pending(ssl_) > 0; }
  void begin_request() {
    seen_.clear();
    id_ = ++last_request_id;
  }
  unsigned long long id() const { return id_; }
  const std::string& seen() const { return seen_; }
  void drop() {
    dropped_ = true;
    ::shutdown(sock_, SHUT_RDWR);
  }
  bool dropped() const { return dropped_; }
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }

 private:
  SSL* ssl_;
  int sock_;
  int read_ms_, write_ms_;
  std::string buf_;
  size_t pos_ = 0;
  std::string seen_;
  bool dropped_ = false;
  bool close_after_ = false;
  unsigned long long id_ = 0;
  static inline std::atomic<unsigned long long> last_request_id{0};
};

thread_local TlsStream* current_stream = nullptr;

std::string head_of(const std::string& seen) {
  auto end = seen.find("\r\n\r\n");
  return end == std::string::npos ? seen : seen.substr(0, end);
}

}  // namespace

TlsServer::TlsServer(const TlsIdentity& id) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) return;
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  if (SSL_CTX_use_certificate(ctx_, id.cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, id.key.get()) != 1 ||
      SSL_CTX_add1_chain_cert(ctx_, id.ca.get()) != 1) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

TlsServer::~TlsServer() {
  if (ctx_) SSL_CTX_free(ctx_);
}

void TlsServer::widen_backlog(int backlog) {
  socket_t s = svr_sock_;
  if (s != INVALID_SOCKET) ::listen(s, backlog);
}

// Closing while the client is still sending (a refused large body) would reset the connection and
// could throw away the answer before the client reads it: stop sending, then read and discard what
// is still coming for a short while.
void TlsServer::linger_close(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  char sink[16384];
  size_t total = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       is_running() && total < (8u << 20) && std::chrono::steady_clock::now() < deadline;) {
    if (!wait_fd(sock, POLLIN, 100)) continue;
    ssize_t n = ::recv(sock, sink, sizeof sink, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

bool TlsServer::process_and_close_socket(socket_t sock) {
  SSL* ssl = SSL_new(ctx_);
  bool ok = false;
  if (ssl && SSL_set_fd(ssl, sock) == 1) {
    // Each answer goes out at once: with Nagle's algorithm it would wait ~40 ms for the client's delayed ACK.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{5, 0};  // a client that stalls inside its handshake does not hold its thread for ever
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A connection that says nothing is given 10 s to start, watched in slices so a stop is prompt.
    bool hello = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !hello && is_running() && std::chrono::steady_clock::now() < deadline;)
      hello = wait_fd(sock, POLLIN, 100);
    if (hello && is_running() && SSL_accept(ssl) == 1) {
      const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
      const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
      TlsStream strm(ssl, sock, read_ms, write_ms);
      size_t remaining = keep_alive_max_count_;
      ok = true;
      while (remaining > 0 && is_running()) {
        // Wait for the next request in short slices, so that a stop is noticed promptly.
        bool readable = strm.has_buffered();
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
             !readable && is_running() && std::chrono::steady_clock::now() < deadline;)
          readable = wait_fd(sock, POLLIN, 100);
        if (!readable || !is_running()) break;
        --remaining;
        strm.begin_request();
        bool closed = false;
        current_stream = &strm;
        ok = process_request(strm, remaining == 0, closed, [](httplib::Request&) {});
        current_stream = nullptr;
        if (!ok || closed || strm.dropped() || strm.closing()) break;
      }
      if (!strm.dropped()) {
        SSL_shutdown(ssl);
        linger_close(sock);
      }
    }
  }
  if (ssl) SSL_free(ssl);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

RawHeaders TlsServer::current_raw_headers() {
  RawHeaders out;
  if (!current_stream) return out;
  std::string head = head_of(current_stream->seen());
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t next = head.find("\r\n", start);
    std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t");
      out.emplace_back(line.substr(0, colon), b == std::string::npos ? "" : value.substr(b, e - b + 1));
    }
    pos = next;
  }
  return out;
}

std::string TlsServer::current_raw_target() {
  if (!current_stream) return {};
  const std::string& seen = current_stream->seen();
  std::string line = seen.substr(0, seen.find("\r\n"));
  auto a = line.find(' ');
  auto b = line.rfind(' ');
  if (a == std::string::npos || b == a) return {};
  return line.substr(a + 1, b - a - 1);
}

unsigned long long TlsServer::current_request_id() { return current_stream ? current_stream->id() : 0; }

void TlsServer::close_after_answer() {
  if (current_stream) current_stream->close_after();
}

void TlsServer::drop_current_connection() {
  if (current_stream) current_stream->drop();
}

}  // namespace sim
