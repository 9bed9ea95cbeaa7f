// Process limits and the environment on Windows.
#include "core/process_limits.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace zelvano {

void remove_environment_variable(const char* name) {
  // The system's block is what CreateProcess and ShellExecute hand on; the C runtime keeps copies of its
  // own (narrow and wide) that getenv reads. All of them lose the variable.
  SetEnvironmentVariableA(name, nullptr);
  _putenv((std::string(name) + "=").c_str());
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  _wputenv((wide + L"=").c_str());
}

// Threads are bounded by memory alone, and open sockets by nothing the process can query.
std::optional<std::size_t> thread_limit() { return std::nullopt; }
std::optional<std::size_t> raise_open_file_limit() { return std::nullopt; }

}  // namespace zelvano
