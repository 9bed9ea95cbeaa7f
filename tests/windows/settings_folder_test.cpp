// settings.json under the roaming application-data folder, through the setup step.
#include "core/commands.hpp"
#include "core/settings_store.hpp"
#include "platform/windows/windows_platform.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

namespace zelvano::test {
namespace {
namespace fs = std::filesystem;

const std::string kKey = "zdm_" + std::string(40, 'a');

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SettingsFolder, IsTheRoamingAppDataFolder) {
  auto root = roaming_config_root();
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_absolute()) << root->string();
  EXPECT_TRUE(fs::is_directory(*root)) << root->string();
  // The folder the system names for the user's roaming data, as the environment also tells it.
  std::wstring appdata(32768, L'\0');
  DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata.data(), static_cast<DWORD>(appdata.size()));
  ASSERT_GT(n, 0u);
  appdata.resize(n);
  EXPECT_TRUE(fs::equivalent(*root, fs::path(appdata))) << root->string();
  EXPECT_EQ(root->filename(), "Roaming");
}

TEST(SettingsFolder, SetupPutsSettingsJsonInTheAppFolderThere) {
  const std::string app_id = "com.zelvano.clientarea.wine-settings";
  auto root = roaming_config_root();
  ASSERT_TRUE(root);
  const fs::path folder = *root / app_id;
  std::error_code ec;
  fs::remove_all(folder, ec);

  Platform platform;
  platform.env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "ZELVANO_API_KEY") return kKey;
    return std::nullopt;
  };
  platform.config_root = roaming_config_root;
  platform.tokens = std::make_shared<MemoryTokenStore>();
  platform.make_client = winhttp_client_factory(platform.env);
  auto setup = run_setup({"https://zelvano.com", app_id, ""}, platform);
  ASSERT_TRUE(setup) << setup.error();
  auto state = std::move(*setup);
  EXPECT_EQ(state->settings_path, folder / "settings.json");
  EXPECT_EQ(get_lang(*state), "tr");

  set_lang(*state, "en");
  EXPECT_EQ(contents(folder / "settings.json"), R"({"lang":"en"})");
  set_lang(*state, "tr");  // replacing an existing file
  EXPECT_EQ(contents(folder / "settings.json"), R"({"lang":"tr"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder, ec);
}

TEST(SettingsFolder, NonAsciiFolderNamesWork) {
  // A user profile folder such as C:\Users\Çağrı: every file call must use the wide path.
  auto root = roaming_config_root();
  ASSERT_TRUE(root);
  const fs::path base = *root / fs::path(L"zelvano-\u00C7a\u011Fr\u0131-\u6D4B\u8BD5");
  const fs::path file = settings_file_path(base, "com.zelvano.clientarea");
  std::error_code ec;
  fs::remove_all(base, ec);
  ASSERT_TRUE(save_language(file, "en"));
  EXPECT_TRUE(fs::exists(base / "com.zelvano.clientarea" / "settings.json"));
  EXPECT_EQ(read_saved_language(file), "en");
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace zelvano::test
