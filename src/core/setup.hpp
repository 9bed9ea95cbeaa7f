#pragma once
// The setup step: builds the host state record before any command is served.
#include "core/identity.hpp"
#include "core/config.hpp"
#include "core/host_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zelvano {

using ClientFactory = std::function<Result<std::shared_ptr<HttpClient>>(const Config&)>;

// What each face (window, hostctl, tests) supplies from its platform.
struct Platform {
  EnvLookup env;
  std::function<std::optional<std::filesystem::path>()> config_root;
  std::shared_ptr<TokenStore> tokens;
  std::shared_ptr<UrlOpener> opener;
  ClientFactory make_client;
};

// The libcurl client configured from the deployment settings.
ClientFactory curl_client_factory();

// On failure, the cause (to follow "error encountered during setup hook: ").
Result<std::shared_ptr<HostState>> run_setup(const ConfigDefaults& defaults, const Platform& platform);
// The same, from a configuration read beforehand (the window needs the service origin before the rest).
Result<std::shared_ptr<HostState>> run_setup_with(const Config& config, const Platform& platform);

inline constexpr const char* kProductName = ZELVANO_BUILD_PRODUCT_NAME;
inline constexpr const char* kProductVersion = ZELVANO_BUILD_VERSION;

std::string setup_failure_text(const std::string& cause);  // "Failed to setup app: error encountered …"
std::string run_failure_text(const std::string& cause);    // "error while running Zelvano Clientarea: …"

}  // namespace zelvano
