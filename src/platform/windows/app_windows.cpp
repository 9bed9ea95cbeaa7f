#include "platform/windows/app_windows.hpp"

#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/page_scripts.hpp"
#include "core/runtime_notice.hpp"
#include "core/setup.hpp"
#include "core/window_rules.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/windows_platform.hpp"

#include <objbase.h>

#include <memory>
#include <optional>

namespace zelvano {
namespace {

const char* kHelp =
    "Usage: zelvano-clientarea [--version] [--help]\n"
    "The desktop client of the Zelvano customer area.\n\n"
    "Configuration (environment, overriding the values the program was built with):\n"
    "  ZELVANO_SERVICE_ORIGIN  the service origin, https://host[:port]\n"
    "  ZELVANO_API_KEY         the application's key for the service\n"
    "The language is kept in %APPDATA%\\<application id>\\settings.json and the session in the\n"
    "Windows Credential Manager. The page is drawn by the Microsoft Edge WebView2 Runtime.";

// Ends the process without waiting for background calls still on the network (up to their time limit):
// nothing of theirs matters once the window is gone.
[[noreturn]] void end_process(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

std::wstring wide(const std::string& text) {
  auto converted = utf8_to_utf16(text);
  return converted ? std::move(converted).value() : std::wstring();
}

void show_box(HWND owner, const std::string& title, const std::string& text, UINT icon) {
  MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

// A GUI program's standard error is seldom seen: the failure is shown over the window too.
[[noreturn]] void fail_setup(HWND window, const std::string& cause) {
  std::string text = setup_failure_text(cause);
  write_line(STD_ERROR_HANDLE, text);
  show_box(window, kProductName, text, MB_ICONERROR);
  end_process(1);
}

// The control cannot be made: the notice says what to do (install the runtime, reinstall the program,
// start again), all of it in the saved language.
[[noreturn]] void fail_control(HWND window, const HostState& state, const ControlFailure& failure) {
  write_line(STD_ERROR_HANDLE, std::string("Failed to setup app: ") + control_failure_text(failure));
  Notice notice = control_failure_notice(state.language.get(), failure);
  show_box(window, notice.title, notice.text, MB_ICONWARNING);
  end_process(1);  // takes the window with it
}

}  // namespace

void write_line(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // A GUI program has no console of its own; the one it was started from is where the text belongs.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) h = GetStdHandle(which);
  }
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::string line = text + "\n";
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring units = wide(line);
    WriteConsoleW(h, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
  } else {
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

int run_windows_app(const std::vector<std::string>& args, HINSTANCE instance, int show,
                    const EnvironmentFactory& factory) {
  for (const auto& a : args) {
    if (a == "--version") {
      write_line(STD_OUTPUT_HANDLE, std::string(kProductName) + " " + kProductVersion);
      return 0;
    }
    if (a == "--help" || a == "-h") {
      write_line(STD_OUTPUT_HANDLE, kHelp);
      return 0;
    }
    write_line(STD_ERROR_HANDLE, run_failure_text("unknown argument " + a + " (see --help)"));
    return 1;
  }

  // The configuration is read once, first; the key then leaves the environment, so nothing the program
  // starts (the control's browser processes, URL handlers) ever holds it.
  EnvLookup env = take_configuration_environment();

  // Build the host: everything that needs no window.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    write_line(STD_ERROR_HANDLE, run_failure_text("cannot initialise COM"));
    return 1;
  }
  ConfigDefaults defaults = build_defaults();
  Platform platform;
  platform.env = env;
  platform.config_root = roaming_config_root;
  platform.tokens = make_credential_store();
  platform.opener = make_shell_opener();
  platform.make_client = winhttp_client_factory(platform.env);
  auto runner = std::make_shared<TaskRunner>();

  auto window_ptr = std::make_shared<MainWindow>();
  MainWindow& window = *window_ptr;
  if (auto reason = window.create(instance, show)) {
    write_line(STD_ERROR_HANDLE, std::string("Failed to setup app: ") + *reason);
    return 1;
  }
  auto config = load_config(defaults, platform.env);
  if (!config) fail_setup(window.handle(), config.error());

  // Made by the setup step, which runs once the control has been started.
  std::shared_ptr<HostState> state;
  // A control that cannot be made at all is reported once setup has read the saved language.
  std::optional<ControlFailure> early_failure;

  const std::string key = new_bridge_key();
  auto bridge = std::make_shared<Bridge>(kPageOrigin, key, window_ptr);
  GlueSettings s;
  s.origin = kPageOrigin;
  s.user_data_folder = local_data_folder(defaults.app_id).value_or(L"");
#ifdef NDEBUG
  s.release_build = true;
#else
  s.release_build = false;
#endif
  s.scripts = {top_frame_only(host_object_script(tagged_channel_post_expression(), config->origin, config->host, key)),
               top_frame_only(link_click_script())};
  s.bridge = bridge;
  // Navigations are handled from the message loop, so after setup has made `state`.
  s.open_externally = [&state, runner](const std::string& url) {
    if (!state) return;
    if (!runner->post([host = state, url] { (void)open_url(*host, url); }))
      log_debug("link not opened, the host is too busy: " + loggable_url(url));
  };
  s.on_failure = [&window, &state, &early_failure](const ControlFailure& cause) {
    if (state) fail_control(window.handle(), *state, cause);
    early_failure = cause;
  };
  // The control's browser processes start while setup reads the settings and the credential store;
  // its page loads once the message loop runs, and so is served only after setup has finished.
  auto glue = start_webview(window.handle(), std::move(s), factory);
  auto setup = run_setup_with(*config, platform);
  if (!setup) fail_setup(window.handle(), setup.error());
  state = setup.value();
  if (early_failure) fail_control(window.handle(), *state, *early_failure);
  bridge->serve(std::make_shared<CommandTable>(state, runner));
  follow_window(window, glue);
  int status = window.run_loop();
  glue.reset();  // closes the control, so its browser processes end with the window
  end_process(status);
}

}  // namespace zelvano
