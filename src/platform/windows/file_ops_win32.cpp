// The settings store's file operations on Windows.
#include "core/file_ops.hpp"

#include <windows.h>

#include <algorithm>

namespace zelvano {
namespace {

Failure last_error(const char* what) {
  return fail(std::string(what) + " (error " + std::to_string(GetLastError()) + ")");
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20)), written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool regular_disk_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes) {
  Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return last_error("cannot open");
  if (!regular_disk_file(h.get())) return fail("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return last_error("cannot inspect");
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return fail("larger than the limit");
  std::string bytes;
  char chunk[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), chunk, sizeof chunk, &n, nullptr)) return last_error("cannot read");
    if (n == 0) break;
    bytes.append(chunk, n);
    if (bytes.size() > max_bytes) return fail("larger than the limit");
  }
  return bytes;
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return last_error("cannot create");
  if (!write_all(h.get(), bytes)) return last_error("cannot write");
  if (!FlushFileBuffers(h.get())) return last_error("cannot flush");
  if (!h.close()) return last_error("cannot close");
  return {};
}

Result<void> overwrite_file(const std::filesystem::path& file, std::string_view bytes) {
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return last_error("cannot open");
  if (!regular_disk_file(h.get())) return fail("not a regular file");
  if (!SetEndOfFile(h.get())) return last_error("cannot truncate");
  if (!write_all(h.get(), bytes)) return last_error("cannot write");
  if (!FlushFileBuffers(h.get())) return last_error("cannot flush");
  if (!h.close()) return last_error("cannot close");
  return {};
}

}  // namespace zelvano
