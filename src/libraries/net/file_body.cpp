/*
 * Keeps one regular file open behind a shared owner and reads it by offset, failing once its
 * length no longer matches the size taken at the start. open() only obtains a descriptor; adopt()
 * takes ownership, checks the file type and records the size that read_at() measures against.
 * Reads use pread, which moves no file position, so copies that share the descriptor do not
 * disturb each other.
 */
#include "net/file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace kestrune::net {

namespace detail {
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
  int fd;
  std::uint64_t size = 0;
};
}  // namespace detail

Error file_changed_error() { return Error("the file changed while it was being sent"); }

Result<FileBody> FileBody::open(const std::filesystem::path& path) {
  // Non-blocking, so opening a fifo does not wait for a writer; a regular
  // file ignores the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  return adopt(fd);
}

Result<FileBody> FileBody::adopt(int fd) {
  if (fd < 0) return fail("no file");
  // The owner exists before the checks below, so each early return also closes the descriptor.
  auto file = std::make_shared<detail::OpenFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  file->size = static_cast<std::uint64_t>(st.st_size);
  return FileBody(std::move(file));
}

std::uint64_t FileBody::size() const { return file_->size; }

std::filesystem::path FileBody::real_path() const {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file_->fd), ec);
  return ec ? std::filesystem::path() : path;
}

Result<std::size_t> FileBody::read_at(std::uint64_t offset, std::span<char> out) const {
  const std::uint64_t size = file_->size;
  // Also keeps size - offset below from wrapping when the offset lies past the end.
  if (offset >= size) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(file_->fd, out.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return std::unexpected(file_changed_error());  // shorter than at open
    got += static_cast<std::size_t>(n);
  }
  // With size 10, offset 8 and a 4-byte buffer, want is 2; once both bytes are in, offset + got is
  // 10 and one byte is probed at 10.
  if (offset + got == size) {
    // The last byte: one more would mean the file grew after it was opened.
    char extra;
    ssize_t n;
    do n = ::pread(file_->fd, &extra, 1, static_cast<off_t>(size));
    while (n < 0 && errno == EINTR);
    if (n != 0) return std::unexpected(file_changed_error());
  }
  return got;
}

}  // namespace kestrune::net
