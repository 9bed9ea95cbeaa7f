#include "core/log.hpp"

#include <windows.h>

#include <string>

namespace zelvano {

// The debugger's output has no streams to choose between.
void start_log() {}

// Part of the core library on Windows (the core calls it), so it converts the text itself.
void log_debug(std::string_view message) {
  std::string line = std::string(kLogDomain) + ": " + std::string(message) + "\n";
  int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
  OutputDebugStringW(wide.c_str());
}

}  // namespace zelvano
