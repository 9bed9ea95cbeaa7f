#include "platform/windows/app_windows.hpp"

#include "core/commands.hpp"
#include "core/page_scripts.hpp"
#include "core/runtime_notice.hpp"
#include "core/setup.hpp"
#include "core/window_rules.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/windows_platform.hpp"

#include <objbase.h>

#include <memory>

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

  // Build the host: everything that needs no window.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    write_line(STD_ERROR_HANDLE, run_failure_text("cannot initialise COM"));
    return 1;
  }
  ConfigDefaults defaults = build_defaults();
  Platform platform;
  platform.env = process_environment();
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
  auto setup = run_setup(defaults, platform);
  if (!setup) {
    std::string text = setup_failure_text(setup.error());
    write_line(STD_ERROR_HANDLE, text);
    show_box(window.handle(), kProductName, text, MB_ICONERROR);
    end_process(1);
  }
  std::shared_ptr<HostState> state = setup.value();
  const std::string key = new_bridge_key();
  auto bridge = std::make_shared<Bridge>(kPageOrigin, key, window_ptr);
  bridge->serve(std::make_shared<CommandTable>(state, runner));

  GlueSettings s;
  s.origin = kPageOrigin;
  s.user_data_folder = local_data_folder(defaults.app_id).value_or(L"");
#ifdef NDEBUG
  s.release_build = true;
#else
  s.release_build = false;
#endif
  s.scripts = {top_frame_only(host_object_script(tagged_channel_post_expression(), state->service_origin,
                                                 state->service_host, key)),
               top_frame_only(link_click_script())};
  s.bridge = bridge;
  s.open_externally = [state, runner](const std::string& url) {
    runner->post([state, url] { (void)open_url(*state, url); });
  };
  s.on_failure = [&window, state](const std::string& cause) {
    write_line(STD_ERROR_HANDLE, std::string("Failed to setup app: ") + cause);
    Notice notice = runtime_missing_notice(state->language.get(), cause);
    show_box(window.handle(), notice.title, notice.text, MB_ICONWARNING);
    end_process(1);  // takes the window with it
  };
  auto glue = start_webview(window.handle(), std::move(s), factory);
  window.on_resize = [&glue](const RECT& r) {
    if (glue) glue->resize(r);
  };
  int status = window.run_loop();
  glue.reset();  // closes the control, so its browser processes end with the window
  end_process(status);
}

}  // namespace zelvano
