#include "platform/windows/windows_platform.hpp"

#include <windows.h>

#include <climits>

namespace zelvano {

Result<std::wstring> utf8_to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return fail("not valid UTF-8");
  const int in = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return fail("not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n) != n)
    return fail("not valid UTF-8");
  return out;
}

Result<std::string> utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX / 3) return fail("not valid UTF-16");
  const int in = static_cast<int>(text.size());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return fail("not valid UTF-16");
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, out.data(), n, nullptr, nullptr) != n)
    return fail("not valid UTF-16");
  return out;
}

}  // namespace zelvano
