#include "hostctl_platform.hpp"
#include "platform/windows/windows_platform.hpp"

namespace zelvano {

Platform hostctl_platform(const ConfigDefaults&, bool memory_store) {
  Platform platform;
  // A URL handler that open_url starts must not inherit the key.
  platform.env = take_configuration_environment();
  platform.config_root = roaming_config_root;
  platform.tokens =
      memory_store ? std::shared_ptr<TokenStore>(std::make_shared<MemoryTokenStore>()) : make_credential_store();
  platform.opener = make_shell_opener();
  platform.make_client = winhttp_client_factory(platform.env);
  return platform;
}

}  // namespace zelvano
