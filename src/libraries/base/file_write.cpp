#include "base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kestrune::base::files {

namespace {

// The system's own words for errno `code`, with the code kept for callers that branch on it.
std::unexpected<Error> os_error(int code) { return fail(Error::system(code)); }

// Closes the descriptor on every path out of replace().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { (void)close(); }
  [[nodiscard]] int get() const { return fd_; }
  // The result of close(2), which can report a deferred write error.
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Makes the rename itself durable; a failure here leaves a complete file either way.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

int write_temporary(const std::filesystem::path& tmp, std::string_view bytes, Access access) {
  // A stale temporary file (or anything planted under its name) is removed so
  // that O_EXCL gives a fresh file with exactly our permission bits.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
  const mode_t mode = access == Access::owner_only ? 0600 : 0666;
  FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return errno;
  if (int e = write_all(fd.get(), bytes)) return e;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

Result<void> replace(const std::filesystem::path& path, std::string_view bytes, Access access) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return os_error(ec.value());
  }
  const std::filesystem::path tmp = temporary_sibling(path);
  if (int e = write_temporary(tmp, bytes, access)) {
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  sync_directory(parent);
  return {};
}

Result<void> replace_unless_same(const std::filesystem::path& path, std::string_view bytes, Access access) {
  if (auto current = read(path, bytes.size()); current && *current == bytes) return {};
  return replace(path, bytes, access);
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path, std::size_t max_bytes) {
  auto error = [](int code) { return std::unexpected(std::error_code(code, std::generic_category())); };
  // Non-blocking, so a FIFO in the file's place opens at once and is refused
  // below instead of waiting for a writer that never comes.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(errno);
  if (S_ISDIR(st.st_mode)) return error(EISDIR);
  if (!S_ISREG(st.st_mode)) return error(EOPNOTSUPP);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return error(EFBIG);
  std::string bytes;
  // One byte more than announced, so the end shows without a reallocation.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      // The file grew while it was read (or its size is not known ahead, as
      // in /proc); it is still read only up to the cap.
      if (bytes.size() > max_bytes) return error(EFBIG);
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(errno);
    }
    length += static_cast<std::size_t>(n);
  }
  if (length > max_bytes) return error(EFBIG);
  bytes.resize(length);
  return bytes;
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  auto taken = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  std::filesystem::path target = path;
  target += ".invalid";
  for (int n = 2; taken(target); ++n) {
    target = path;
    target += ".invalid." + std::to_string(n);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return os_error(errno);
  return target;
}

}  // namespace kestrune::base::files

namespace kestrune::base::files {

Result<void> write_private(const std::filesystem::path& path, std::string_view bytes) {
  return base::files::replace(path, bytes, base::files::Access::owner_only);
}

}  // namespace kestrune::base::files

namespace kestrune::base::files {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int copy_all(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int error = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n))); error != 0)
      return error;
  }
}

}  // namespace kestrune::base::files
