#pragma once
// What the window lets through: which calls reach the bridge and where the page may go. Pure
// decisions over facts the platform's web view reports, so every platform decides alike.
#include "core/json_rules.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

// Whether a page address lies below the app's own origin (e.g. "zelvano://localhost").
bool on_app_origin(std::string_view uri, std::string_view app_origin);

// A random key for this run, given only to the bridge script of the top frame: a call that does not
// present it came from somewhere else (a subframe posting to the handler directly).
std::string new_bridge_key();

// Whether a bridge message may reach the command table; a failure is the refusal text. The message is
// the bridge script's {"cmd","args","key","frames"}; `frames` is the number of frames the top window
// holds (the front end uses none, and a frame's script could reach the top window's functions).
Result<void> check_bridge_message(std::string_view page_uri, std::string_view app_origin, const Json& message,
                                  std::string_view key);

enum class NavigationVerdict {
  load,             // the window shows it
  refuse,           // cancelled, nothing else happens
  hand_to_desktop,  // cancelled, and the address goes to the desktop's default handler
};

struct Navigation {
  std::string_view uri;
  bool new_window = false;    // a new window was asked for (target "_blank", window.open)
  bool user_gesture = false;  // started by the user's click or key press
  bool link_click = false;    // the user followed a link (not a form, a script or a refresh)
  bool main_frame = true;     // the top document's own load (not a subframe's)
};

// The app's own pages load in the one window; a foreign address the user clicked goes to the desktop;
// everything else (script, refresh, timer, form, any frame) is refused.
NavigationVerdict decide_navigation(const Navigation& nav, std::string_view app_origin);

}  // namespace zelvano
