#pragma once
// A stand-in for the WebView2 control, reached through the SDK's own COM interfaces: environment,
// controller, web view, settings and the event-argument objects. Every method the glue is not expected
// to call answers E_NOTIMPL (generated from the SDK's header). The test fires the control's events
// through it and reads what the glue answered.
#include <windows.h>

#include <WebView2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvano::test {

struct ServedByGlue {
  int status = 0;
  std::wstring reason, headers;
  std::string body;
  bool set = false;  // put_Response was called
};

struct PostedMessage {
  std::wstring json;
  DWORD thread = 0;
};

// What the glue did to the control, and how the control should behave.
struct ControlRecord {
  // Behaviour.
  HRESULT factory_result = S_OK;      // returned by the environment factory at once
  HRESULT environment_result = S_OK;  // handed to the environment-created handler
  HRESULT controller_result = S_OK;   // handed to the controller-created handler
  HRESULT script_result = S_OK;       // handed to each script-added handler
  bool scripts_answer_later = false;  // those answers wait for answer_scripts(), as the real control's do
  // What the glue did.
  std::wstring user_data_folder;
  HWND parent = nullptr;
  RECT bounds{};
  bool visible = false, closed = false;
  int environments = 0;       // environments asked of the factory
  int controllers = 0;        // controllers made
  bool in_private = false;    // the controller was made with InPrivate options
  bool environment10 = true;  // the environment offers ICoreWebView2Environment10 (controller options)
  int focus_moves = 0;        // MoveFocus calls
  int position_notices = 0;   // NotifyParentWindowPositionChanged calls
  std::vector<std::wstring> scripts, filters, navigations;
  std::map<std::string, BOOL> settings;  // "AreDefaultContextMenusEnabled" → value put
  std::vector<PostedMessage> posted;
  bool frame_created_subscribed = false;
};

class FakeControl {
 public:
  FakeControl();
  ~FakeControl();
  FakeControl(const FakeControl&) = delete;
  FakeControl& operator=(const FakeControl&) = delete;

  ControlRecord record;

  // The factory the glue gets in place of the loader's.
  HRESULT create_environment(const std::wstring& folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

  // Events, as the control raises them on the UI thread. False when the glue subscribed no handler.
  bool resource_request(const std::wstring& uri, ServedByGlue& out);
  bool web_message(const std::wstring& source, const std::optional<std::wstring>& text);
  struct NavigationOutcome {
    bool cancelled = false;
  };
  bool navigation(const std::wstring& uri, bool user_initiated, NavigationOutcome& out);
  struct NewWindowOutcome {
    bool handled = false;
    bool new_window_set = false;
  };
  bool new_window(const std::wstring& uri, bool user_initiated, NewWindowOutcome& out);
  // The control's ProcessFailed event of `kind` (a COREWEBVIEW2_PROCESS_FAILED_KIND).
  bool process_failed(int kind);
  // Answers the first `n` script additions held back by `scripts_answer_later`, in order; returns how
  // many it answered.
  int answer_scripts(std::size_t n = static_cast<std::size_t>(-1));

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace zelvano::test
