#pragma once
// What a window does with its page besides the bridge, the served files and the navigation rules
// (core/bridge.hpp, core/served_files.hpp, core/window_rules.hpp): the settings of the view, and the
// tagged channel of engines whose page port has no replies. Each window face only moves these answers
// in and out of its engine.
#include "core/json_rules.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

// ---- the view -----------------------------------------------------------------------------------

// Browser facilities the page has no use for are off; developer tools only in debug builds.
struct ViewSettings {
  bool scripts = true;
  bool web_messages = true;
  bool script_dialogs = true;  // the page asks before deleting with confirm()
  bool host_objects = false;
  bool default_context_menus = false;
  bool browser_accelerator_keys = false;
  bool status_bar = false;
  bool zoom_control = false;
  bool dev_tools = false;
  // A desktop app's page, not a browser's: no pinch zoom, no swipe back and forth, and nothing typed
  // into a form is kept for later (addresses, names, passwords).
  bool pinch_zoom = false;
  bool swipe_navigation = false;
  bool general_autofill = false;
  bool password_autosave = false;
};
ViewSettings view_settings(bool release_build);

// ---- the engine's processes ending ----------------------------------------------------------------

// The page's process (or the whole engine) ended under the window: it is started again, the host keeps
// the session, and the page's start-up check finds the customer signed in. An engine that keeps ending
// is broken beyond a restart: the fourth end within a minute is reported as an engine that cannot start.
class EngineRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kAllowed = 3;
  static constexpr std::chrono::seconds kPeriod{60};

  // Counts an end at `now`; whether the engine may be started again.
  bool may_restart(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// ---- the tagged channel -------------------------------------------------------------------------

// Engines whose channel is a message port without replies (WebView2's postMessage) tag each call:
// the page sends {"id": n, "message": text} and gets back {"id": n, "envelope": text}.
struct TaggedMessage {
  Json id;
  std::string text;
};
std::optional<TaggedMessage> read_tagged_message(std::string_view message);
std::string tagged_reply(const Json& id, const std::string& envelope);

// The page side of that channel: a JavaScript expression giving `post(text) → Promise<text>` over
// `window.chrome.webview`, for `host_object_script`.
const std::string& tagged_channel_post_expression();

// The bridge and link scripts for an engine that also runs injected scripts in child frames: only the
// top document gets them (a frame of ours has no business calling the host).
std::string top_frame_only(const std::string& script);

}  // namespace zelvano
