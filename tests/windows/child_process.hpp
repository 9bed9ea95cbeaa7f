#pragma once
// Starts another Windows program (or this test program in a child mode) and collects its output.
#include <string>
#include <vector>

namespace zelvano::test {

struct ChildResult {
  unsigned long status = 0;
  std::string out, err;
};

// Arguments are quoted for the child's command-line parser; stdin_text is its whole standard input.
ChildResult run_child(const std::wstring& program, const std::vector<std::wstring>& args,
                      const std::string& stdin_text = "");

// This test program, and the programs built beside it.
std::wstring this_program();
std::wstring program_beside(const std::wstring& name);

// Child modes of this test program (see test_main.cpp).
inline constexpr const wchar_t* kReadTokenMode = L"--read-token";
inline constexpr const wchar_t* kWriteEnvironmentMode = L"--write-environment";  // FILE, then anything

}  // namespace zelvano::test
