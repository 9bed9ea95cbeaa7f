#include "child_process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace zelvano::test {
namespace {

// The quoting rules of CommandLineToArgvW and the C runtime's parser.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { close(); }
  void close() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

ChildResult run_child(const std::wstring& program, const std::vector<std::wstring>& args,
                      const std::string& stdin_text) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read.h, &in_write.h, &inherit, 0) || !CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = quoted(program);
  for (const auto& a : args) command += L" " + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read.h;
  si.hStdOutput = out_write.h;
  si.hStdError = err_write.h;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return result;
  }
  Handle process{pi.hProcess}, thread{pi.hThread};
  in_read.close();
  out_write.close();
  err_write.close();

  std::thread writer([&] {
    DWORD done = 0;
    if (!stdin_text.empty())
      WriteFile(in_write.h, stdin_text.data(), static_cast<DWORD>(stdin_text.size()), &done, nullptr);
    in_write.close();
  });
  auto drain = [](HANDLE from, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof(buf), &n, nullptr) && n > 0) into.append(buf, n);
  };
  std::thread errors([&] { drain(err_read.h, result.err); });
  drain(out_read.h, result.out);
  errors.join();
  writer.join();
  WaitForSingleObject(process.h, INFINITE);
  GetExitCodeProcess(process.h, &result.status);
  return result;
}

std::wstring this_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring program_beside(const std::wstring& name) {
  std::wstring self = this_program();
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

}  // namespace zelvano::test
