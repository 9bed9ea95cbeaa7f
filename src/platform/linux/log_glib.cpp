#include "core/log.hpp"

#include <glib.h>

namespace zelvano {

// Debug lines go to standard error: hostctl's standard output carries only its JSON lines.
void start_log() { g_log_writer_default_set_use_stderr(TRUE); }

void log_debug(std::string_view message) {
  g_log_structured(kLogDomain, G_LOG_LEVEL_DEBUG, "MESSAGE", "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace zelvano
