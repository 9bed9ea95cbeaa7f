#include "core/commands.hpp"
#include "core/settings_store.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace zelvano {
namespace {
namespace fs = std::filesystem;

struct LangCase {
  const char* name;
  std::string bytes;
  const char* lang;
};

class LanguageFromBytes : public ::testing::TestWithParam<LangCase> {};

TEST_P(LanguageFromBytes, ReadsByTheStrictRules) { EXPECT_EQ(language_from_bytes(GetParam().bytes), GetParam().lang); }

INSTANTIATE_TEST_SUITE_P(
    Settings, LanguageFromBytes,
    ::testing::Values(LangCase{"english", R"({"lang":"en"})", "en"}, LangCase{"turkish", R"({"lang":"tr"})", "tr"},
                      LangCase{"extra_member", R"({"theme":"dark","lang":"en"})", "en"},
                      LangCase{"nested_lang_does_not_count", R"({"x":{"lang":"tr"},"lang":"en"})", "en"},
                      LangCase{"spaces_around", " \n\t{ \"lang\" : \"en\" }\r\n ", "en"},
                      LangCase{"upper_case", R"({"lang":"EN"})", "tr"},
                      LangCase{"other_language", R"({"lang":"de"})", "tr"},
                      LangCase{"padded", R"({"lang":" en"})", "tr"}, LangCase{"number", R"({"lang":1})", "tr"},
                      LangCase{"null", R"({"lang":null})", "tr"}, LangCase{"empty_object", "{}", "tr"},
                      LangCase{"empty_file", "", "tr"}, LangCase{"array", R"(["en"])", "tr"},
                      LangCase{"bare_text", R"("en")", "tr"}, LangCase{"bom", "\xEF\xBB\xBF{\"lang\":\"en\"}", "tr"},
                      LangCase{"duplicate_lang", R"({"lang":"en","lang":"en"})", "tr"},
                      LangCase{"trailing_garbage", R"({"lang":"en"}x)", "tr"},
                      LangCase{"second_object", R"({"lang":"en"}{})", "tr"},
                      LangCase{"truncated", R"({"lang":"en")", "tr"},
                      LangCase{"invalid_utf8", "{\"lang\":\"en\",\"x\":\"\xff\"}", "tr"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, NormalisesEverythingButExactEnglishToTurkish) {
  EXPECT_EQ(normalise_language("en"), "en");
  for (const char* t : {"", "EN", " en", "en ", "fr", "tr", "english"}) EXPECT_EQ(normalise_language(t), "tr") << t;
}

TEST(Settings, PathIsAppFolderUnderConfigRootOrCurrentFolder) {
  EXPECT_EQ(settings_file_path(fs::path("/home/u/.config"), "com.zelvano.clientarea"),
            fs::path("/home/u/.config/com.zelvano.clientarea/settings.json"));
  EXPECT_EQ(settings_file_path(std::nullopt, "com.zelvano.clientarea"), fs::path("./settings.json"));
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { file = root / "com.zelvano.clientarea" / "settings.json"; }
  std::string contents() const {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  test::TempFolder temp{"zelvano-settings"};
  fs::path root = temp.path(), file;
};

TEST_F(SettingsFile, MissingFileReadsTurkishAndFirstSaveCreatesFolder) {
  EXPECT_EQ(read_saved_language(file), "tr");
  EXPECT_FALSE(fs::exists(file.parent_path()));
  EXPECT_TRUE(save_language(file, "tr"));
  EXPECT_EQ(contents(), R"({"lang":"tr"})");
}

TEST_F(SettingsFile, SaveReplacesWholeFileAndDropsOtherMembers) {
  write(R"({"lang":"en","theme":"dark","padding":")" + std::string(4096, 'x') + "\"}");
  EXPECT_EQ(read_saved_language(file), "en");
  EXPECT_TRUE(save_language(file, "en"));
  EXPECT_EQ(contents(), R"({"lang":"en"})");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, ReadOnlyFileIsLeftUntouchedButLanguageChangesInMemory) {
  write(R"({"lang":"tr"})");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  HostState state(nullptr, "com.zelvano.clientarea");
  state.settings_path = file;
  set_lang(state, "en");
  EXPECT_EQ(get_lang(state), "en");
  EXPECT_EQ(contents(), R"({"lang":"tr"})");
  EXPECT_EQ(read_saved_language(file), "tr");  // what the next start sees
}

TEST_F(SettingsFile, UnwritableFolderIsIgnored) {
  HostState state(nullptr, "com.zelvano.clientarea");
  write("x");
  state.settings_path = file / "settings.json";  // its folder is a regular file: cannot be created
  set_lang(state, "en");
  EXPECT_EQ(get_lang(state), "en");
}

TEST_F(SettingsFile, SetLangNormalisesBeforeSaving) {
  HostState state(nullptr, "com.zelvano.clientarea");
  state.settings_path = file;
  set_lang(state, "fr");
  EXPECT_EQ(get_lang(state), "tr");
  EXPECT_EQ(contents(), R"({"lang":"tr"})");
  set_lang(state, "en");
  EXPECT_EQ(contents(), R"({"lang":"en"})");
}

}  // namespace
}  // namespace zelvano
