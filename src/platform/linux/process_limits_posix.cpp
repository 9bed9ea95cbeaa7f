// Process limits and the environment on POSIX systems.
#include "core/process_limits.hpp"

#include <sys/resource.h>

#include <cstdlib>

namespace zelvano {
namespace {

std::optional<std::size_t> finite(rlim_t value) {
  if (value == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace

void remove_environment_variable(const char* name) { unsetenv(name); }

std::optional<std::size_t> thread_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NPROC, &lim) != 0) return std::nullopt;
  return finite(lim.rlim_cur);
}

std::optional<std::size_t> raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur != lim.rlim_max) {
    // The soft limit is a default for programs that use select(); nothing here does.
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return finite(lim.rlim_cur);
}

}  // namespace zelvano
