#pragma once
// Throwaway folders for every C++ test suite (host, simulator, and the Windows build of the host tests):
// std::filesystem only, so the same helper serves each platform.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zelvano::test {

// A new, empty folder under the system's temporary folder, named "<prefix>.<random>". Kept until the
// caller removes it.
inline std::filesystem::path make_temp_folder(std::string_view prefix = "zelvano-test") {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += '.';
    for (int i = 0; i < 10; ++i) name += alphabet[rng() % 36];
    auto dir = (ec ? std::filesystem::path("/tmp") : base) / name;
    if (std::filesystem::create_directories(dir, ec) && !ec) return dir;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// The same, removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "zelvano-test") : path_(make_temp_folder(prefix)) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zelvano::test
