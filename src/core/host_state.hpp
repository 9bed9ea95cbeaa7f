#pragma once
// The one record shared by every command for the life of the process.
#include "core/config.hpp"
#include "core/http_client.hpp"
#include "core/http_rules.hpp"
#include "core/locked.hpp"
#include "core/token_store.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace zelvano {

class UrlOpener;

struct HostState {
  // Fixed after setup.
  std::string api_base;  // origin + "/api/v1"
  std::string api_key;
  std::filesystem::path settings_path;
  std::shared_ptr<HttpClient> http;
  std::chrono::milliseconds time_limit = kTimeLimit;  // per service call, redirects included
  // Each behind its own lock; never held together.
  Locked<std::string> language{"tr"};
  SessionToken token;

  // Not service state, but fixed at setup too: what the page is told, and how URLs leave the app.
  std::string service_origin, service_host;
  std::shared_ptr<UrlOpener> opener;

  HostState(std::shared_ptr<TokenStore> store, const std::string& app_id) : token(std::move(store), app_id) {}
};

}  // namespace zelvano
