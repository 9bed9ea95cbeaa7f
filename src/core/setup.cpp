#include "core/setup.hpp"

#include "core/settings_store.hpp"

namespace zelvano {

std::string setup_failure_text(const std::string& cause) {
  return "Failed to setup app: error encountered during setup hook: " + cause;
}

std::string run_failure_text(const std::string& cause) {
  return std::string("error while running ") + kProductName + ": " + cause;
}

Result<std::shared_ptr<HostState>> run_setup(const ConfigDefaults& defaults, const Platform& platform) {
  auto loaded = load_config(defaults, platform.env);
  if (!loaded) return fail(loaded.error());
  return run_setup_with(*loaded, platform);
}

Result<std::shared_ptr<HostState>> run_setup_with(const Config& config, const Platform& platform) {
  auto state = std::make_shared<HostState>(platform.tokens, config.app_id);
  state->service_origin = config.origin;
  state->service_host = config.host;
  state->opener = platform.opener;

  state->settings_path =
      settings_file_path(platform.config_root ? platform.config_root() : std::nullopt, config.app_id);
  state->language.set(read_saved_language(state->settings_path));

  state->token.load();

  state->api_base = config.origin + "/api/v1";
  state->api_key = config.api_key;
  if (!platform.make_client) return fail("no HTTP client is available");
  auto client = platform.make_client(config);
  if (!client) return fail(client.error());
  state->http = std::move(*client);
  return state;
}

}  // namespace zelvano
