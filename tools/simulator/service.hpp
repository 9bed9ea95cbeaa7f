#pragma once
// The simulated Zelvano service: its in-memory state, the REST endpoints under /api/v1, the PayTR
// stand-in page and the test control API.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "tls_server.hpp"

namespace sim {

struct ServiceConfig {
  std::string api_key;                            // the one key accepted in X-API-Key
  std::string base_url;                           // https://127.0.0.1:PORT, for the addresses the service hands out
  bool control = false;                           // serve /__control/*
  std::function<void(const std::string&)> print;  // one line to the console (thread-safe)
};

class Service {
 public:
  Service(ServiceConfig cfg, nlohmann::json seed);
  ~Service();
  void install(TlsServer& server);
  // Ends every hanging fault at once (used when the process stops).
  void stop();
  // The demo accounts of the seed, one line each, for the start-up banner.
  std::vector<std::string> account_lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
