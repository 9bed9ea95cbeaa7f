// The settings file against what a broken or odd home folder holds: nothing blocks, nothing aborts,
// and a save keeps links, modes and whole files.
#include "core/commands.hpp"
#include "core/settings_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

namespace zelvano {
namespace {
namespace fs = std::filesystem;

class OddSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvano-odd-settings.XXXXXX";
    root = mkdtemp(tmpl);
    folder = root / "com.zelvano.clientarea";
    fs::create_directories(folder);
    file = folder / "settings.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root);
  }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The language read, or "<blocked>" when the read did not return within a few seconds (a FIFO is then
  // opened for writing here, so a blocked reader gets its end of file and the test can go on).
  std::string read_without_waiting() {
    auto pending = std::async(std::launch::async, [this] { return read_saved_language(file); });
    if (pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return pending.get();
    int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    pending.wait();
    return "<blocked>";
  }
  fs::path root, folder, file;
};

TEST_F(OddSettingsFile, UnreadablePathsReadAsTurkishAtOnce) {
  const std::string padded_en = R"({"lang":"en","pad":")" + std::string(kMaxSettingsBytes, 'x') + "\"}";
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> make;  // (settings.json, scratch folder)
    const char* lang;
  } cases[] = {
      {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, "tr"},
      {"symlink_to_folder",
       [](const fs::path& f, const fs::path& scratch) { fs::create_directory_symlink(scratch, f); }, "tr"},
      {"symlink_to_dev_zero", [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); }, "tr"},
      {"fifo", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "tr"},
      {"larger_than_the_cap", [&](const fs::path& f, const fs::path&) { write(f, padded_en); }, "tr"},
      {"nul_after_the_json",
       [](const fs::path& f, const fs::path&) { write(f, std::string("{\"lang\":\"en\"}\0", 14)); }, "tr"},
      {"nul_then_more", [](const fs::path& f, const fs::path&) { write(f, std::string("{\"lang\":\"en\"}\0{}", 16)); },
       "tr"},
      {"nested_far_too_deep",
       [](const fs::path& f, const fs::path&) {
         write(f, R"({"lang":"en","x":)" + std::string(30000, '[') + std::string(30000, ']') + "}");
       },
       "tr"},
      // What still reads: a link to a good file, and a file just under the cap.
      {"symlink_to_a_file",
       [](const fs::path& f, const fs::path& scratch) {
         write(scratch / "real.json", R"({"lang":"en"})");
         fs::create_symlink(scratch / "real.json", f);
       },
       "en"},
      {"just_under_the_cap",
       [](const fs::path& f, const fs::path&) {
         write(f, R"({"lang":"en","pad":")" + std::string(kMaxSettingsBytes - 40, 'x') + "\"}");
       },
       "en"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path scratch = root / (std::string("scratch-") + c.name);
    fs::create_directories(scratch);
    c.make(file, scratch);
    EXPECT_EQ(read_without_waiting(), c.lang) << c.name;
  }
}

TEST_F(OddSettingsFile, SaveFollowsALinkToItsTargetAndKeepsTheLink) {
  struct Case {
    const char* name;
    bool target_exists;
  } cases[] = {{"existing_target", true}, {"dangling_link", false}};
  for (const auto& c : cases) {
    fs::path target = root / (std::string("dotfiles-") + c.name) / "zelvano-settings.json";
    fs::create_directories(target.parent_path());
    if (c.target_exists) write(target, R"({"lang":"tr"})");
    fs::remove(file);
    fs::create_symlink(target, file);
    auto saved = save_language(file, "en");
    EXPECT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file))) << c.name;
    EXPECT_EQ(fs::read_symlink(file), target) << c.name;
    EXPECT_EQ(contents(target), R"({"lang":"en"})") << c.name;
    EXPECT_EQ(read_saved_language(file), "en") << c.name;
  }
}

TEST_F(OddSettingsFile, SaveKeepsTheFilesMode) {
  for (auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    write(file, R"({"lang":"tr"})");
    fs::permissions(file, mode);
    EXPECT_TRUE(save_language(file, "en"));
    EXPECT_EQ(fs::status(file).permissions(), mode);
    EXPECT_EQ(contents(file), R"({"lang":"en"})");
  }
}

TEST_F(OddSettingsFile, AFolderThatTakesNoNewFileGetsTheFileRewrittenInPlace) {
  write(file, R"({"lang":"tr","old":1})");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(save_language(file, "en"));
  fs::permissions(folder, fs::perms::owner_all);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one renamed over it
  EXPECT_EQ(contents(file), R"({"lang":"en"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(OddSettingsFile, TemporaryFilesOfACrashedSaveAreRemovedByTheNextSave) {
  write(file, R"({"lang":"tr"})");
  for (const char* left : {"settings.json.tmp.Ab12Cd", "settings.json.tmp.zzzzzzzz"}) write(folder / left, "{\"la");
  write(folder / "notes.txt", "mine");  // not ours: stays
  EXPECT_TRUE(save_language(file, "en"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "settings.json"}));
  EXPECT_EQ(contents(file), R"({"lang":"en"})");
}

}  // namespace
}  // namespace zelvano
