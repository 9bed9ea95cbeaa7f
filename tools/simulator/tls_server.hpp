#pragma once
// An httplib server that does its own TLS, so that each request's header block can be seen exactly as
// it arrived on the wire: httplib keeps headers in a sorted map, and the control API must report them
// in the order the client sent them.
#include <httplib.h>
#include <openssl/ssl.h>

#include <string>
#include <utility>
#include <vector>

#include "certs.hpp"

namespace sim {

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

class TlsServer : public httplib::Server {
 public:
  explicit TlsServer(const TlsIdentity& id);
  ~TlsServer() override;
  bool is_valid() const override { return ctx_ != nullptr; }

  // Raises the listen backlog of the bound socket (the library's compiled-in backlog is 5).
  void widen_backlog(int backlog);

  // Only valid inside a handler: the request line + header lines of the request being served,
  // in wire order, and a way to cut the connection without any answer.
  static RawHeaders current_raw_headers();
  static std::string current_raw_target();
  // A number no other request of this process has (0 outside a handler).
  static unsigned long long current_request_id();
  static void drop_current_connection();
  // Ends the connection once the current answer is written (a request whose body was not read, or
  // that could not be parsed, leaves nothing on the connection worth reading).
  static void close_after_answer();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void linger_close(socket_t sock);
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace sim
