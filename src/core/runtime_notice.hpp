#pragma once
// What the user is told when the machine lacks the engine that draws the window (on Windows, the
// WebView2 runtime): in the saved language, with where to get it.
#include <string>

namespace zelvano {

inline constexpr const char* kWebViewRuntimeUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct Notice {
  std::string title;
  std::string text;
};

// `lang` as saved ("tr" or "en"; anything else reads as Turkish); `cause` the technical reason, shown last.
Notice runtime_missing_notice(const std::string& lang, const std::string& cause);

}  // namespace zelvano
