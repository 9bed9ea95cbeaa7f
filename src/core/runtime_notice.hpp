#pragma once
// What the user is told when the engine that draws the window (on Windows, the WebView2 control)
// cannot be made or keeps ending: in the saved language, all of it, with what to do about it.
#include <string>

namespace zelvano {

inline constexpr const char* kWebViewRuntimeUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Notice {
  std::string title;
  std::string text;
};

// What went wrong, each with its own remedy: install the runtime, reinstall the program (a file of
// ours is missing), or start again (the control failed on its own).
enum class ControlTrouble { runtime_missing, installation_damaged, failed };
// What the program was doing when it went wrong.
enum class ControlStep { environment, control, reaching, scripts, restarts };

struct ControlFailure {
  ControlTrouble trouble = ControlTrouble::failed;
  ControlStep step = ControlStep::environment;
  std::string code;         // "0x80070002"; empty for the restarts
  std::string system_text;  // the system's words for the code, in the system's language; may be empty
};

// The English line for standard error (after "Failed to setup app: ").
std::string control_failure_text(const ControlFailure& failure);

// The notice box in `lang` as saved ("tr" or "en"; anything else reads as Turkish).
Notice control_failure_notice(const std::string& lang, const ControlFailure& failure);

}  // namespace zelvano
