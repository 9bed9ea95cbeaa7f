#pragma once
// The saved UI language: `settings.json` in the application's configuration folder.
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

// The file's location, given the per-user configuration root (none when it cannot be resolved).
std::filesystem::path settings_file_path(const std::optional<std::filesystem::path>& config_root,
                                         const std::string& app_id);

// "en" only for exactly "en"; everything else is the default, Turkish.
std::string normalise_language(std::string_view text);

// The language a file's bytes stand for, by the strict reading rules (any doubt gives "tr").
std::string language_from_bytes(std::string_view bytes);

// A settings file is 13 bytes; anything beyond this is not one and is not read.
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// Reads the file at start-up; a missing or unreadable file gives "tr", without ever waiting on it
// (a FIFO, a device, a folder or a file above the limit reads as missing).
std::string read_saved_language(const std::filesystem::path& file);

// Writes {"lang":"…"} through to a symlink's target, keeping the file's mode: beside it and renamed
// over it, or in place when the folder takes no new file. Removes what a crashed save left behind.
// Failures are reported only to the caller, which ignores them.
Result<void> save_language(const std::filesystem::path& file, const std::string& lang);

}  // namespace zelvano
