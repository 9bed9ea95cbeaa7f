#pragma once
// The Linux transport, on libcurl: one client for the process, a few network threads driving curl multi
// handles. Its Windows counterpart is platform/windows/http_client_winhttp.cpp.
#include "core/http_client.hpp"
#include "core/http_rules.hpp"
#include "core/result.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace zelvano {

struct CurlClientOptions {
  std::chrono::milliseconds time_limit = kTimeLimit;
  std::string extra_ca_file;      // trusted in addition to the system roots
  bool allow_plain_http = false;  // only ever set for a loopback origin
};

// Fails (with libcurl's or the CA file's error) when the client cannot be built.
Result<std::shared_ptr<HttpClient>> make_curl_client(const CurlClientOptions& options);

}  // namespace zelvano
