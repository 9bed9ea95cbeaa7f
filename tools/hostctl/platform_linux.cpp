#include "hostctl_platform.hpp"
#include "platform/linux/linux_platform.hpp"

namespace zelvano {

Platform hostctl_platform(const ConfigDefaults& defaults, bool memory_store) {
  Platform platform;
  // A URL handler that open_url starts must not inherit the key.
  platform.env = take_configuration_environment();
  platform.config_root = xdg_config_root;
  platform.tokens = memory_store ? std::shared_ptr<TokenStore>(std::make_shared<MemoryTokenStore>())
                                 : make_libsecret_store(defaults.app_id);
  platform.opener = make_gio_opener();
  platform.make_client = curl_client_factory();
  return platform;
}

}  // namespace zelvano
