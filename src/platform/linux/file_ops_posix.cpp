// The settings store's file operations on POSIX systems.
#include "core/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvano {
namespace {

Failure errno_failure(const char* what) { return fail(std::string(what) + ": " + std::strerror(errno)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno_failure("cannot open");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_failure("cannot inspect");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return fail("larger than the limit");
  std::string bytes;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failure("cannot read");
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return fail("larger than the limit");  // it grew while being read
  }
  return bytes;
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return errno_failure("cannot create");
  if (!write_all(fd.get(), bytes)) return errno_failure("cannot write");
  if (::fsync(fd.get()) != 0) return errno_failure("cannot flush");
  if (!fd.close()) return errno_failure("cannot close");
  return {};
}

Result<void> overwrite_file(const std::filesystem::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno_failure("cannot open");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  // One write of a few bytes after the truncation: the file is whole again as soon as it returns.
  if (::ftruncate(fd.get(), 0) != 0) return errno_failure("cannot truncate");
  if (!write_all(fd.get(), bytes)) return errno_failure("cannot write");
  if (::fsync(fd.get()) != 0) return errno_failure("cannot flush");
  if (!fd.close()) return errno_failure("cannot close");
  return {};
}

}  // namespace zelvano
