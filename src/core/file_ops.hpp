#pragma once
// The few file operations the settings store needs that the standard library cannot do safely: reading
// without blocking on a FIFO or a device, and writing that reaches the disk. One implementation per
// platform, chosen by the build (platform/linux/file_ops_posix.cpp, platform/windows/file_ops_win32.cpp).
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvano {

// The whole content of a regular file of at most `max_bytes`; a folder, FIFO, device, socket or larger
// file fails at once, without waiting on it.
Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes);

// Creates a file that must not exist yet, writes the bytes and flushes them to the disk.
Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces the content of an existing regular file in place (its mode, owner and links stay).
Result<void> overwrite_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zelvano
