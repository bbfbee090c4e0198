#pragma once
// A regular file sent as a request body part straight from disk.
//
// The file is opened once and its size taken then: that size is the length
// the request announces, and what a caller checks against a server's limit.
// While the body is sent the file is read at offsets straight into the
// transfer's send buffer, so a part of any size costs no memory of its own. A file that shrinks or grows
// before it has been sent whole ends the request with file_changed_error()
// instead of a body of another length than the announced one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace kestrune::net {

namespace detail {
struct OpenFile;
}

class FileBody {
 public:
  // Opens `path` for reading; refuses what is not a regular file (a fifo or
  // a device would have no size to announce). The error carries errno's text.
  [[nodiscard]] static Result<FileBody> open(const std::filesystem::path& path);
  // Takes over an open descriptor of a regular file (closed even on error);
  // its size is taken now.
  [[nodiscard]] static Result<FileBody> adopt(int fd);

  [[nodiscard]] std::uint64_t size() const;
  // Where the open file is now, every link resolved (as the kernel names the
  // descriptor); empty when that cannot be told. What was opened, whatever a
  // path named before or after.
  [[nodiscard]] std::filesystem::path real_path() const;

  // Up to out.size() bytes at `offset` (clipped to size()); the count read.
  // An error when the file no longer holds what it held at open: it ended
  // early, or it has grown once its last byte is read.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  explicit FileBody(std::shared_ptr<const detail::OpenFile> file) : file_(std::move(file)) {}
  std::shared_ptr<const detail::OpenFile> file_;  // copies share the descriptor
};

// "the file changed while it was being sent".
[[nodiscard]] Error file_changed_error();

}  // namespace kestrune::net
