#include "core/settings_store.hpp"

#include "core/file_ops.hpp"
#include "core/json_rules.hpp"

#include <random>
#include <system_error>

namespace zelvano {
namespace fs = std::filesystem;

fs::path settings_file_path(const std::optional<fs::path>& config_root, const std::string& app_id) {
  fs::path folder = config_root ? *config_root / app_id : fs::path(".");
  return folder / "settings.json";
}

std::string normalise_language(std::string_view text) { return text == "en" ? "en" : "tr"; }

std::string language_from_bytes(std::string_view bytes) {
  // nlohmann would skip a byte-order mark silently, and stop at a NUL as if the text ended there; the
  // file format allows neither.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return "tr";
  if (bytes.find('\0') != std::string_view::npos || nested_deeper_than(bytes, kMaxJsonNesting)) return "tr";
  int lang_members = 0;
  auto count_lang = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed == "lang") ++lang_members;
    return true;
  };
  Json root = Json::parse(bytes.begin(), bytes.end(), count_lang, false);
  if (root.is_discarded() || !root.is_object() || lang_members != 1) return "tr";
  auto it = root.find("lang");
  if (it == root.end() || !it->is_string()) return "tr";
  return normalise_language(it->get_ref<const std::string&>());
}

std::string read_saved_language(const fs::path& file) {
  auto bytes = read_regular_file(file, kMaxSettingsBytes);
  return bytes ? language_from_bytes(*bytes) : "tr";
}

namespace {

// The user made it read-only by its mode bits: it stays as it is, even for root, who could write anyway.
bool user_made_read_only(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return false;
  return (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// The file a save writes: a symbolic link is followed to its target, so the link stays in place.
fs::path save_target(const fs::path& file) {
  fs::path target = file;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return file;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::string temporary_prefix(const fs::path& target) { return target.filename().string() + ".tmp."; }

// Temporary files a crashed save left beside the target.
void remove_leftovers(const fs::path& target) {
  std::error_code ec;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(target);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.starts_with(prefix) && it->is_regular_file(type_ec)) fs::remove(it->path(), type_ec);
  }
}

fs::path temporary_beside(const fs::path& target) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string name = temporary_prefix(target);
  for (int i = 0; i < 8; ++i) name += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return target.has_parent_path() ? target.parent_path() / name : fs::path(name);
}

// Written beside the target and renamed over it, so a crash or a full disk never leaves half a file.
Result<void> replace_atomically(const fs::path& target, const std::string& text) {
  const fs::path tmp = temporary_beside(target);
  if (auto written = write_new_file(tmp, text); !written) return written;
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (!ec && fs::is_regular_file(st)) fs::permissions(tmp, st.permissions(), ec);  // the file keeps its mode
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail("cannot replace the file: " + ec.message());
  }
  return {};
}

}  // namespace

Result<void> save_language(const fs::path& file, const std::string& lang) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  const fs::path target = save_target(file);
  if (user_made_read_only(target)) return fail("the settings file is read-only");
  const std::string text = to_compact(Json{{"lang", normalise_language(lang)}});
  remove_leftovers(target);

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const bool exists = fs::is_regular_file(target, ec);
  if (!user_made_read_only(folder)) {
    auto replaced = replace_atomically(target, text);
    if (replaced || !exists) return replaced;
  }
  // A folder that takes no new file, holding a file that may be written: rewrite it where it is.
  if (!exists) return fail("the settings folder is read-only");
  return overwrite_file(target, text);
}

}  // namespace zelvano
