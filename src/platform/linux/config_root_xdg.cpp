#include "platform/linux/linux_platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelvano {

std::optional<std::filesystem::path> xdg_config_root() {
  // The XDG base-directory rules ignore a relative XDG_CONFIG_HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir) / ".config";
  return std::nullopt;
}

}  // namespace zelvano
