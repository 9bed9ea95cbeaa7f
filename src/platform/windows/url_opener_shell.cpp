#include "platform/windows/windows_platform.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace zelvano {
namespace {

std::string last_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  Result<std::string> utf8 = fail("no text");
  if (n && text) {
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
      view.remove_suffix(1);
    utf8 = utf16_to_utf8(view);
  }
  LocalFree(text);
  return utf8 && !utf8->empty() ? *utf8 : "error " + std::to_string(code);
}

class ShellOpener final : public UrlOpener {
 public:
  explicit ShellOpener(ShellLaunch launch) : launch_(std::move(launch)) {}
  Result<void> open(const std::string& url) override {
    auto wide = utf8_to_utf16(url);
    if (!wide) return fail("could not open " + url + ": the address is not valid UTF-8");
    if (auto launched = launch_(*wide); !launched) return fail("could not open " + url + ": " + launched.error());
    return {};
  }

 private:
  ShellLaunch launch_;
};

}  // namespace

ShellLaunch shell_execute_launch() {
  return [](const std::wstring& url) -> Result<void> {
    // Shell handlers may use COM; this runs on a worker thread of its own apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The address is the file to open, never a command line; the page shows any failure itself,
    // so the shell shows no dialog of its own.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = url.c_str();
    info.nShow = SW_SHOWNORMAL;
    Result<void> launched;
    if (!ShellExecuteExW(&info)) launched = fail(last_error_text(GetLastError()));
    if (SUCCEEDED(com)) CoUninitialize();
    return launched;
  };
}

std::shared_ptr<UrlOpener> make_shell_opener(ShellLaunch launch) {
  return std::make_shared<ShellOpener>(std::move(launch));
}

}  // namespace zelvano
