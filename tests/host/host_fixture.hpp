#pragma once
// A host state wired to a scripted server, with the token kept in an in-memory store.
#include "core/commands.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "scripted_server.hpp"
#include "wine_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zelvano::test {

inline const std::string kTestKey = "zts_" + std::string(20, '0') + "abcdefghij0123456789";
inline const std::string kAppId = "com.zelvano.clientarea.test";

struct TestHost {
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  std::shared_ptr<HostState> state;

  explicit TestHost(const std::string& origin, const std::string& ca_file,
                    std::chrono::milliseconds limit = std::chrono::seconds(45)) {
    state = std::make_shared<HostState>(store, kAppId);
    state->api_base = origin + "/api/v1";
    state->api_key = kTestKey;
    state->time_limit = limit;
    const bool plain = origin.starts_with("http:");  // a loopback server only (Wire::kPlain)
    CurlClientOptions options;
    options.extra_ca_file = ca_file;
    options.time_limit = limit;
    options.allow_plain_http = plain;
    auto client = wine_transport_selected() ? make_wine_client(limit, ca_file, plain) : make_curl_client(options);
    if (!client)
      ADD_FAILURE() << client.error();
    else
      state->http = std::move(*client);
  }
  TestHost(const ScriptedServer& server, std::chrono::milliseconds limit = std::chrono::seconds(45))
      : TestHost(server.origin(), server.ca_file(), limit) {}

  void hold_token(const std::string& token) {
    store->plant(kAppId, kTokenAccount, token);
    state->token.load();
  }
  std::optional<std::string> stored() const { return store->stored(kAppId, kTokenAccount); }
  CallResult call(const std::string& method, const std::string& path, const Json& body = Json()) {
    return service_call(*state, method, path, body);
  }
};

// Measured under Wine 8.0: its WinHTTP keeps one pool of connections for the whole process (Windows
// keeps one per session, which the Windows transport relies on to give a changing request a connection
// of its own), ignores WINHTTP_OPTION_MAX_CONNS_PER_SERVER, and keeps every connection a burst opened.
// The two expectations about which connection a request takes hold for libcurl, not for Wine's WinHTTP.
inline bool transport_chooses_its_connections() { return !wine_transport_selected(); }

// For tests of many calls in flight at once: plain HTTP under Wine. Wine 8.0's schannel keeps its
// credential and context handles in one table without a lock, so TLS handshakes on several threads at
// once hand one connection another's session ("Decryption has failed", "Public key signature
// verification has failed" from GnuTLS), corrupt the heap (a crash) or deadlock the process. Measured
// here with programs that hold none of this client: 300 threads each making one HTTPS call through
// WinHTTP failed 9 runs of 10 (6 hung, 2 crashed, 1 lost 165 calls), and still failed with TLS 1.2
// alone or a session per thread; 8 threads doing only the first handshake step, each with handles of its own, lost
// over half their rounds, and none with the same calls under one lock. Windows's schannel is
// thread-safe (and later Wine locks that table). Over plain HTTP the Windows transport does all it does
// for a secure call but the handshake.
inline Wire many_at_once_wire() { return wine_transport_selected() ? Wire::kPlain : Wire::kTls; }

inline ApiError error_of(const CallResult& r) {
  static const ApiError none{"<no error>", 0, "", nullptr};
  if (auto* e = std::get_if<ApiError>(&r)) return *e;
  ADD_FAILURE() << "expected an error, got " << std::get<Json>(r).dump();
  return none;
}
inline Json payload_of(const CallResult& r) {
  if (auto* j = std::get_if<Json>(&r)) return *j;
  ADD_FAILURE() << "expected a payload, got " << std::get<ApiError>(r).to_json().dump();
  return Json("<error>");
}

inline ScriptedReply json_reply(int status, const std::string& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body;
  return r;
}

}  // namespace zelvano::test
