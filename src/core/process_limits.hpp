#pragma once
// What the process may hold and what it hands on to the programs it starts, where only the platform can
// tell or change it. One implementation per platform, chosen by the build
// (platform/linux/process_limits_posix.cpp, platform/windows/process_limits_win32.cpp).
#include <cstddef>
#include <optional>

namespace zelvano {

// Removes a variable from the process's environment (every copy the platform keeps), so no program
// started from now on inherits it.
void remove_environment_variable(const char* name);

// How many threads the process may run in all, by the system's per-user limit; none when unbounded.
std::optional<std::size_t> thread_limit();

// Raises the process's open-file limit as far as the system allows and answers the limit then in
// force; none when unbounded.
std::optional<std::size_t> raise_open_file_limit();

}  // namespace zelvano
