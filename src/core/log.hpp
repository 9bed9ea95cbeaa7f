#pragma once
// Traces of failures the program ignores by design: a keyring that refuses, a desktop portal that does
// not answer, an address or a navigation that was refused. They go to the "zelvano" log domain at
// debug level (GLib's structured log on Linux, seen with G_MESSAGES_DEBUG=zelvano; OutputDebugString
// on Windows) and never carry a key, a token or a password: addresses pass through loggable_url.
#include <string>
#include <string_view>

namespace zelvano {

inline constexpr const char* kLogDomain = "zelvano";

// One definition of each per platform (platform/<os>/log_*.cpp). start_log comes first in main,
// before any thread: on Linux it sends the debug lines to standard error, as GLib allows only then.
void start_log();
void log_debug(std::string_view message);

// An address as a trace may show it: its scheme and host. Paths, queries, fragments and user
// information can carry tokens and passwords, and are left out.
std::string loggable_url(std::string_view url);

}  // namespace zelvano
