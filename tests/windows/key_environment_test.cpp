// The API key stays inside the host: no program it starts inherits it, whoever starts it. Each case sets
// the key (and a marker that must be inherited) in the starting process's environment, has a program
// started the way the host starts one, and reads the environment that program wrote (see test_main.cpp).
#include "child_process.hpp"
#include "core/config.hpp"
#include "core/json_rules.hpp"
#include "platform/windows/windows_platform.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace zelvano::test {
namespace {
namespace fs = std::filesystem;

const std::wstring kKey = L"zdm_" + std::wstring(36, L'k') + L"7777";

// Every copy of the environment: the system's block and the C runtime's own.
void set_variable(const std::wstring& name, const wchar_t* value) {
  SetEnvironmentVariableW(name.c_str(), value);
  _wputenv((name + L"=" + (value ? value : L"")).c_str());
}

std::wstring in_quotes(const fs::path& p) { return L"\"" + p.wstring() + L"\""; }

// `tel:` addresses open with this test program in its environment-writing mode.
struct TelHandler {
  explicit TelHandler(const fs::path& dump) {
    const std::wstring command =
        in_quotes(this_program()) + L" " + kWriteEnvironmentMode + L" " + in_quotes(dump) + L" \"%1\"";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"tel\\shell\\open\\command", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot register the tel: handler";
      return;
    }
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    HKEY tel = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"tel", 0, KEY_WRITE, &tel) == ERROR_SUCCESS) {
      RegSetValueExW(tel, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
      RegCloseKey(tel);
    }
  }
  ~TelHandler() { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tel"); }
};

// The environment the started program wrote, once it has: bounded like the other waits on a child.
std::string written_environment(const fs::path& dump) {
  for (int i = 0; i < 1200 && !fs::exists(dump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(dump, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void open_with_hostctl(const fs::path&) {
  auto r = run_child(program_beside(L"zelvano-hostctl.exe"), {L"--memory-store"},
                     "{\"id\":1,\"cmd\":\"open_url\",\"args\":{\"url\":\"tel:+905551234567\"}}\n");
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(parse_or_null(r.out), (Json{{"id", 1}, {"ok", nullptr}})) << r.out;
}

void open_in_this_process(const fs::path&) {
  // What both programs do first at start-up; the key stays readable to the host itself.
  EnvLookup env = take_configuration_environment();
  EXPECT_EQ(env("ZELVANO_API_KEY"), utf16_to_utf8(kKey).value());
  EXPECT_EQ(std::getenv("ZELVANO_API_KEY"), nullptr);
  EXPECT_EQ(_wgetenv(L"ZELVANO_API_KEY"), nullptr);
  EXPECT_EQ(GetEnvironmentVariableW(L"ZELVANO_API_KEY", nullptr, 0), 0u);
  auto opened = make_shell_opener()->open("tel:+905551234567");
  EXPECT_TRUE(opened) << opened.error();
}

// The GUI program, copied beside the stand-in loader, starts the control's browser process; it then
// waits for a control that never comes and is ended here.
void start_the_gui(const fs::path& dump) {
  const fs::path folder = dump.parent_path() / L"gui";
  fs::create_directories(folder);
  fs::copy_file(program_beside(L"zelvano-clientarea.exe"), folder / L"zelvano-clientarea.exe");
  fs::copy_file(program_beside(L"webview2_loader_standin.dll"), folder / L"WebView2Loader.dll");
  const std::wstring browser = in_quotes(this_program()) + L" " + kWriteEnvironmentMode + L" " + in_quotes(dump);
  set_variable(L"ZELVANO_TEST_BROWSER_COMMAND", browser.c_str());
  set_variable(L"ZELVANO_SERVICE_ORIGIN", L"https://localhost:1");
  std::wstring command = in_quotes(folder / L"zelvano-clientarea.exe");
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
      << GetLastError();
  (void)written_environment(dump);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  EXPECT_EQ(status, STILL_ACTIVE) << "the program ended before the control answered";
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  set_variable(L"ZELVANO_TEST_BROWSER_COMMAND", nullptr);
  set_variable(L"ZELVANO_SERVICE_ORIGIN", nullptr);
}

TEST(KeyEnvironment, NoProgramTheHostStartsInheritsTheKey) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dump)> start;
  } cases[] = {
      {"a tel: handler that zelvano-hostctl.exe's open_url starts", open_with_hostctl},
      {"a tel: handler that the shell opener starts after the start-up's reading", open_in_this_process},
      {"the web view's browser process that zelvano-clientarea.exe starts", start_the_gui},
  };
  const fs::path work = fs::temp_directory_path() / ("zelvano-key-env-" + std::to_string(GetCurrentProcessId()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path dump = work / L"environment.txt";
    TelHandler handler(dump);
    set_variable(L"ZELVANO_API_KEY", kKey.c_str());
    set_variable(L"ZELVANO_TEST_MARKER", L"inherited");
    c.start(dump);
    const std::string env = written_environment(dump);
    set_variable(L"ZELVANO_API_KEY", nullptr);
    set_variable(L"ZELVANO_TEST_MARKER", nullptr);
    ASSERT_FALSE(env.empty()) << "the started program wrote nothing";
    EXPECT_NE(env.find("\nZELVANO_TEST_MARKER=inherited\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("ZELVANO_API_KEY"), std::string::npos) << env;
    EXPECT_EQ(env.find(utf16_to_utf8(kKey).value()), std::string::npos) << env;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
}

}  // namespace
}  // namespace zelvano::test
