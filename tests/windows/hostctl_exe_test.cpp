// zelvano-hostctl.exe as a user of the Windows build runs it: JSON lines in and out, the Windows
// platform behind the command table, and the executable's version record as Windows reads it.
#include "child_process.hpp"
#include "core/json_rules.hpp"
#include "platform/windows/windows_platform.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelvano::test {
namespace {
namespace fs = std::filesystem;

class HostctlExe : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"ZELVANO_API_KEY", (L"zdm_" + std::wstring(40, L'a')).c_str());
    // Nobody listens on port 1: a service call fails at once, without leaving the machine.
    SetEnvironmentVariableW(L"ZELVANO_SERVICE_ORIGIN", L"https://localhost:1");
    folder = *roaming_config_root() / "com.zelvano.clientarea";
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ZELVANO_API_KEY", nullptr);
    SetEnvironmentVariableW(L"ZELVANO_SERVICE_ORIGIN", nullptr);
    SetEnvironmentVariableW(L"ZELVANO_CA_FILE", nullptr);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::vector<Json> run(const std::string& input, const std::vector<std::wstring>& args = {}) {
    auto r = run_child(program_beside(L"zelvano-hostctl.exe"), args, input);
    EXPECT_EQ(r.status, 0u) << r.err;
    std::vector<Json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(!line.empty() && line.back() == '\r') << "JSON lines end in LF alone";
      lines.push_back(parse_or_null(line));
    }
    return lines;
  }
  Json answer(const std::vector<Json>& lines, int id) {
    for (const auto& l : lines)
      if (l.is_object() && l.value("id", -1) == id) return l;
    ADD_FAILURE() << "no answer " << id;
    return Json();
  }
  fs::path folder;
};

TEST_F(HostctlExe, CommandsRunWithTheWindowsPlatform) {
  auto lines =
      run("{\"id\":1,\"cmd\":\"get_lang\"}\r\n"
          "{\"id\":2,\"cmd\":\"set_lang\",\"args\":{\"lang\":\"en\"}}\n"
          "{\"id\":3,\"cmd\":\"open_url\",\"args\":{\"url\":\"ftp://zelvano.com/x\"}}\n"
          "{\"id\":4,\"cmd\":\"api\",\"args\":{\"method\":\"GET\",\"path\":\"licenses\"}}\n"
          "{\"id\":5,\"cmd\":\"session_check\"}\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(answer(lines, 1)["ok"], "tr");
  EXPECT_EQ(answer(lines, 2)["ok"], nullptr);
  EXPECT_EQ(answer(lines, 3)["error"], "Not allowed to open url ftp://zelvano.com/x");
  const Json api = answer(lines, 4)["error"];
  EXPECT_EQ(api["code"], "NETWORK");
  EXPECT_EQ(api["status"], 0);
  EXPECT_EQ(api["message"], "could not connect to the service");
  EXPECT_EQ(answer(lines, 5)["ok"], nullptr);  // no stored token: nothing to ask the service

  std::ifstream in(folder / "settings.json", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), R"({"lang":"en"})");
  // A later run reads it back.
  EXPECT_EQ(answer(run("{\"id\":1,\"cmd\":\"get_lang\"}\n", {L"--memory-store"}), 1)["ok"], "en");
}

TEST_F(HostctlExe, SetupFailuresAreExplained) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    const char* cause;
  } cases[] = {
      {L"ZELVANO_API_KEY", nullptr, "no API key is configured"},
      // Trust on Windows is the certificate store's; a CA file would be silently ignored otherwise.
      {L"ZELVANO_CA_FILE", L"C:\\ca.pem", kCaFileRefusedText},
      {L"HTTPS_PROXY", L"socks5://proxy.example:1080", "cannot be used on Windows"},
  };
  for (const auto& c : cases) {
    SetUp();
    SetEnvironmentVariableW(c.name, c.value);
    auto r = run_child(program_beside(L"zelvano-hostctl.exe"), {}, "");
    SetEnvironmentVariableW(c.name, nullptr);
    EXPECT_EQ(r.status, 1u) << c.cause;
    EXPECT_EQ(r.out, "") << c.cause;
    EXPECT_TRUE(r.err.starts_with("Failed to setup app: error encountered during setup hook: ")) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &size) || !size) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(HostctlExeResources, VersionRecordAsWindowsReadsIt) {
  const std::wstring exe = program_beside(L"zelvano-hostctl.exe");
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(version_string(info, L"ProductName"), L"Zelvano Clientarea");
  EXPECT_EQ(version_string(info, L"FileDescription"), L"Zelvano Clientarea");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"0.1.0.0");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.1.0.0");
}

}  // namespace
}  // namespace zelvano::test
