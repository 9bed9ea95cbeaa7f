#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zelvano::test {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Content";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

const std::string* Received::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

ScriptedServer::ScriptedServer(Script script, const TestPki* pki, Wire wire) : script_(std::move(script)) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer must not end the test run
  if (wire == Wire::kTls) {
    if (!pki) pki = &shared_test_pki();
    ca_file_ = pki->ca_pem.string();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, pki->cert_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pki->key_pem.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server certificate");
    ctx_ = ctx;
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 512) != 0)
    throw std::runtime_error("test server bind");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

int ScriptedServer::open_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(open_fds_.size());
}

std::vector<Received> ScriptedServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedServer::set_script(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void ScriptedServer::set_keep_alive(KeepAlivePolicy policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_alive_ = policy;
}

void ScriptedServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Answers go out at once: with Nagle's algorithm each would wait for the client's delayed ACK.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
  }
  std::string buf;
  auto fill = [&]() {
    char chunk[16384];
    // An immediate ACK: WinHTTP under Wine sends a request's body only once its head is acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    auto n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  auto send = [&](const std::string& s) {
    if (ssl) return SSL_write(ssl, s.data(), static_cast<int>(s.size())) > 0;
    for (size_t at = 0; at < s.size();) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  };

  // Whether the client sends another request before the server's idle limit runs out.
  auto next_request_in_time = [&](int idle_ms) {
    if (idle_ms <= 0 || !buf.empty() || (ssl && SSL_pending(ssl) > 0)) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, idle_ms) > 0;
  };

  int nth = 0;
  bool abrupt = false;
  if (!ssl || SSL_accept(ssl) == 1) {
    for (;;) {
      KeepAlivePolicy policy;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        policy = keep_alive_;
      }
      if (nth > 0 && !next_request_in_time(policy.idle_close_ms)) {
        ++closed_by_server_;
        abrupt = policy.abrupt;
        goto done;
      }
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) goto done;
      Received r;
      r.nth_on_connection = ++nth;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      size_t s1 = request_line.find(' '), s2 = request_line.rfind(' ');
      r.method = request_line.substr(0, s1);
      r.target = request_line.substr(s1 + 1, s2 - s1 - 1);
      size_t q = r.target.find('?');
      r.path = r.target.substr(0, q);
      if (q != std::string::npos) {
        r.has_query = true;
        r.query = r.target.substr(q + 1);
      }
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
        pos = e + 2;
      }
      size_t length = 0;
      if (auto* cl = r.header("Content-Length")) length = std::stoul(*cl);
      while (buf.size() < length)
        if (!fill()) goto done;
      r.body = buf.substr(0, length);
      buf.erase(0, length);

      Script script;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(r);
        script = script_;
      }
      ScriptedReply reply = script(r);
      if (reply.hang && reply.raw.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_cv_.wait(lock, [&] { return stopping_.load(); });
        goto done;
      }
      if (reply.drop) goto done;
      if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
      if (!reply.raw.empty()) {
        for (size_t i = 0; i < reply.raw.size(); ++i) {
          if (i > 0 && reply.raw_gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.raw_gap_ms));
          if (!send(reply.raw[i])) goto done;
        }
        if (reply.hang) {
          std::unique_lock<std::mutex> lock(mutex_);
          stop_cv_.wait(lock, [&] { return stopping_.load(); });
        }
        goto done;
      }
      const bool last = policy.requests_per_connection > 0 && nth >= policy.requests_per_connection;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      if (last && policy.announce_close && !reply.no_length) out += "Connection: close\r\n";
      size_t announced = reply.body.size() * static_cast<size_t>(reply.body_repeat) + (reply.cut_body ? 100 : 0);
      if (reply.no_length)
        out += "Connection: close\r\n\r\n";
      else
        out += "Content-Length: " + std::to_string(announced) + "\r\n\r\n";
      // An answer to HEAD announces its length but carries no body (a client reads none).
      const bool to_head = r.method == "HEAD";
      if (!to_head) out += reply.body;
      if (!send(out)) goto done;
      for (int i = 1; i < reply.body_repeat && !to_head; ++i)
        if (!send(reply.body)) goto done;
      if (reply.cut_body || reply.no_length) goto done;
      if (last) {
        ++closed_by_server_;
        abrupt = policy.abrupt;
        goto done;
      }
      if (auto* c = r.header("Connection"); c && iequals(*c, "close")) goto done;
    }
  }
done:
  if (ssl) {
    if (!abrupt) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

}  // namespace zelvano::test
