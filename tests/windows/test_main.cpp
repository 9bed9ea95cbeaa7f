// The Windows test program. With --read-token SERVICE it is instead a second process that loads the
// session token the way the host does at start-up and prints it (hex of its UTF-8 bytes) or "none".
// With --write-environment FILE … it stands for a program the host starts (a URL handler, the web
// view's browser process): it writes its environment and command line to FILE and ends.
#include "child_process.hpp"
#include "platform/windows/windows_platform.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

namespace {

int read_token(const wchar_t* service) {
  auto name = zelvano::utf16_to_utf8(service);
  if (!name) return 2;
  zelvano::SessionToken token(zelvano::make_credential_store(), *name);
  token.load();
  auto held = token.snapshot();
  if (!held) {
    std::fputs("none", stdout);
    return 0;
  }
  std::fputs("token:", stdout);
  for (unsigned char c : *held) std::printf("%02x", c);
  return 0;
}

// Written beside FILE and then moved over it, so a reader never sees half of it.
int write_environment(const wchar_t* file) {
  std::wstring text;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) text.append(p).append(L"\n");
    FreeEnvironmentStringsW(block);
  }
  text.append(L"command line: ").append(GetCommandLineW()).append(L"\n");
  auto utf8 = zelvano::utf16_to_utf8(text);
  if (!utf8) return 2;
  const std::wstring part = std::wstring(file) + L".part";
  {
    std::ofstream out(part.c_str(), std::ios::binary);
    out << *utf8;
    if (!out) return 3;
  }
  return MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], zelvano::test::kReadTokenMode) == 0) return read_token(argv[2]);
  if (argc >= 3 && std::wcscmp(argv[1], zelvano::test::kWriteEnvironmentMode) == 0) return write_environment(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
