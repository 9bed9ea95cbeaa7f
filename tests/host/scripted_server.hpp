#pragma once
// A local HTTPS server for the host tests: answers each request from the test's script and records
// exactly what arrived (headers in the order they were sent), which a library server would not keep.
#include "test_tls.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvano::test {

struct Received {
  std::string method, target, path, query;  // query: the raw text after '?', empty when none
  bool has_query = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int nth_on_connection = 1;                                 // 1 for the first request on its connection
  const std::string* header(const std::string& name) const;  // case-insensitive, first match
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  int delay_ms = 0;
  bool hang = false;       // accept the request and never answer
  bool cut_body = false;   // send the head and part of the body, then close
  bool drop = false;       // read the request, then close the connection without a word
  bool no_length = false;  // no Content-Length: the body ends when the connection closes
  int body_repeat = 1;     // the body sent this many times over (large answers without holding them)
  // Sent as they stand instead of an answer, raw_gap_ms apart; then the connection closes (or hangs).
  std::vector<std::string> raw;
  int raw_gap_ms = 0;
};

// How the server treats a kept connection, as real servers do: it closes one that idles longer than
// idle_close_ms, and one that has carried requests_per_connection requests (0: no limit), after the
// last answer, saying so in that answer's Connection header only when announce_close is set.
struct KeepAlivePolicy {
  int idle_close_ms = 0;
  int requests_per_connection = 0;
  bool announce_close = false;
  bool abrupt = false;  // closed without TLS's close_notify, as servers that time out a connection may
};

// Plain HTTP only where the platform's TLS is left out on purpose (see many_at_once_wire).
enum class Wire { kTls, kPlain };

class ScriptedServer {
 public:
  using Script = std::function<ScriptedReply(const Received&)>;
  explicit ScriptedServer(Script script, const TestPki* pki = nullptr, Wire wire = Wire::kTls);
  ScriptedServer(Script script, Wire wire) : ScriptedServer(std::move(script), nullptr, wire) {}
  ~ScriptedServer();

  int port() const { return port_; }
  // By name: Wine's TLS matches no IP address in a certificate.
  std::string origin() const { return (ctx_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_); }
  const std::string& ca_file() const { return ca_file_; }  // empty for plain HTTP
  std::vector<Received> received() const;
  int connections() const { return connections_; }
  int open_connections() const;  // connections the client has not closed yet
  void set_script(Script script);
  void set_keep_alive(KeepAlivePolicy policy);
  int closed_by_server() const { return closed_by_server_; }  // kept connections the server closed

 private:
  void accept_loop();
  void serve(int fd);

  std::string ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX; none for plain HTTP
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  Script script_;
  KeepAlivePolicy keep_alive_;
  std::atomic<int> closed_by_server_{0};
  std::vector<Received> received_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zelvano::test
