#pragma once
// Scripts the host puts into its own page before the page's scripts run. Shared by every platform;
// only the channel under `__HOST__.core.invoke` differs. Their sources are src/core/page/*.js.
#include <string>

namespace zelvano {

// Takes over link clicks that ask for a new window (target "_blank", or Ctrl/Shift held) and hands
// http, https, mailto and tel addresses to the open-URL command.
const std::string& link_click_script();

// `window.__HOST__` with `core.invoke` built on the channel `post(text) → Promise<text>` (an envelope
// {"ok":…} or {"error":…}), and `service` = {origin, host}. Each message carries the run's bridge key
// and the number of frames in the window (see check_bridge_message).
std::string host_object_script(const std::string& post_expression, const std::string& origin, const std::string& host,
                               const std::string& key);

}  // namespace zelvano
