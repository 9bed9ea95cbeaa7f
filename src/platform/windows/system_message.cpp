// The system's own words for an error code, as FormatMessage gives them.
#include "platform/windows/windows_platform.hpp"

#include <windows.h>

namespace zelvano {

std::string system_message(unsigned long code, const wchar_t* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // A DLL's own message table (winhttp.dll's holds the 12xxx codes), searched before the system's.
  HMODULE from = module ? GetModuleHandleW(module) : nullptr;
  if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(flags, from, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (n && text) {
    std::wstring_view view(text, n);
    while (!view.empty() &&
           (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
      view.remove_suffix(1);
    auto converted = utf16_to_utf8(view);
    if (converted) utf8 = std::move(converted).value();
  }
  LocalFree(text);
  return utf8;
}

}  // namespace zelvano
