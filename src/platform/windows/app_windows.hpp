#pragma once
// The desktop program on Windows: start-up order, the window, the control, the failure paths.
#include "platform/windows/webview2_glue.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace zelvano {

inline constexpr const char* kPageOrigin = "https://zelvano.localhost";

// `args` without the program name. Returns the process's exit status.
int run_windows_app(const std::vector<std::string>& args, HINSTANCE instance, int show,
                    const EnvironmentFactory& factory);

// Writes a line to standard error (or standard output), attaching to the parent's console when a GUI
// program was started from one without redirection.
void write_line(DWORD which, const std::string& text);

}  // namespace zelvano
