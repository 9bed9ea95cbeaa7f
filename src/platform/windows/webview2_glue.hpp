#pragma once
// The WebView2 control in the main window. Only the COM calls live here; what to answer (served files,
// navigation, settings, the bridge) comes from the core.
#include "core/bridge.hpp"
#include "core/page_rules.hpp"
#include "core/runtime_notice.hpp"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace zelvano {

// Starts creating the control's environment for `user_data_folder`, answering through `done`; the
// loader's CreateCoreWebView2EnvironmentWithOptions, or a test double in its place.
using EnvironmentFactory = std::function<HRESULT(const std::wstring& user_data_folder,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The loader DLL shipped beside the executable (loaded from there only, never from the search path).
// Its absence is reported through the factory's HRESULT, as a missing runtime is.
EnvironmentFactory loader_environment_factory();

struct GlueSettings {
  std::string origin;  // the private origin, e.g. https://zelvano.localhost
  std::string start_path = "/index.html";
  std::wstring user_data_folder;
  bool release_build = true;
  std::vector<std::string> scripts;  // run at every document's creation, before the page's own
  std::shared_ptr<Bridge> bridge;    // built on the UI thread for `origin`
  std::function<void(const std::string& url)> open_externally;  // called on the UI thread
  std::function<void(const ControlFailure&)> on_failure;        // the control cannot be created
  std::function<void()> on_ready;                               // the control shows the page
};

class WebViewGlue {
 public:
  virtual ~WebViewGlue() = default;
  // Follows the window's client area.
  virtual void resize(const RECT& bounds) = 0;
  // Gives the page the keyboard focus.
  virtual void focus() = 0;
  // Tells the control its window moved.
  virtual void window_moved() = 0;
};

class MainWindow;
// The control follows the window: its size, its moves, and the focus when the window gets it back.
void follow_window(MainWindow& window, const std::unique_ptr<WebViewGlue>& glue);

// Starts the control in `window`. A failure that the factory reports at once also goes to on_failure.
std::unique_ptr<WebViewGlue> start_webview(HWND window, GlueSettings settings, const EnvironmentFactory& factory);

// What a failed step's HRESULT means: a missing runtime, a missing or broken loader DLL of ours, or
// another failure with the system's text for it.
ControlFailure webview_failure(HRESULT hr, ControlStep step);

}  // namespace zelvano
