// WinHTTP's failures in the system's words. Its codes (12xxx) live in winhttp.dll's message table, not
// the system's; Wine's winhttp.dll has none, so the test program carries a table of its own in its
// place (messages.mc) and the lookup is pointed at it.
#include "platform/windows/windows_platform.hpp"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

namespace zelvano {
namespace {

TEST(SystemMessage, CodesOfAModuleComeFromItsOwnTable) {
  const wchar_t* self = L"windows-tests.exe";
  ASSERT_TRUE(GetModuleHandleW(self));
  // The module's words, without the full stop and line break that end every message.
  EXPECT_EQ(system_message(ERROR_WINHTTP_SECURE_CHANNEL_ERROR, self), "The stand-in table's words for 12157");
  // Not in the module's table nor the system's: nothing, and the caller keeps the number alone.
  EXPECT_EQ(system_message(ERROR_WINHTTP_SECURE_CHANNEL_ERROR), "");
  EXPECT_EQ(system_message(0x2fff1234, self), "");
  // The system's own codes read with or without a module, and a module not loaded is no error.
  EXPECT_FALSE(system_message(ERROR_ACCESS_DENIED).empty());
  EXPECT_EQ(system_message(ERROR_ACCESS_DENIED, self), system_message(ERROR_ACCESS_DENIED));
  EXPECT_EQ(system_message(ERROR_ACCESS_DENIED, L"not-loaded.dll"), system_message(ERROR_ACCESS_DENIED));
}

// What a call's error says: our words where we have them, else the number and the system's words, or the
// number alone where the system has none.
TEST(SystemMessage, WinHttpFailuresCarryTheSystemsWords) {
  const wchar_t* self = L"windows-tests.exe";
  struct Case {
    DWORD code;
    const wchar_t* module;
    const char* text;
  } cases[] = {
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, self, "WinHTTP error 12157: The stand-in table's words for 12157"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, L"not-loaded.dll", "WinHTTP error 12157"},
      {ERROR_WINHTTP_TIMEOUT, self, "the request timed out"},
      {ERROR_WINHTTP_CANNOT_CONNECT, self, "could not connect to the service"},
  };
  for (const auto& c : cases) EXPECT_EQ(winhttp_error_text(c.code, c.module), c.text) << c.code;
  // A system code WinHTTP passes on (a failed allocation, a refused access) reads in the system's words.
  EXPECT_EQ(winhttp_error_text(ERROR_ACCESS_DENIED, self), "WinHTTP error 5: " + system_message(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace zelvano
