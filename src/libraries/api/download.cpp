/*
 * Streams a response body into a sibling temporary file and makes it the destination by a rename
 * as the last step. body_to_file sets the order: open, one write per chunk, then commit.
 * PartialFile's destructor closes and unlinks on an exit before commit has succeeded, so the error
 * returns need no cleanup of their own. media_to_file puts the fetch in front of this, and
 * too_large_text words the refusal for both size checks.
 */
#include "api/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "api/media_proxy.hpp"
#include "net/http_await.hpp"
#include "net/http_client.hpp"

namespace kestrune::api::download {
namespace {

// The temporary sibling; removed unless commit() renamed it into place.
class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path destination) : destination_(std::move(destination)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // A fresh name of our own ("<destination>.<random>.part"), created
  // exclusively: a file that happens to be there already is never touched.
  Result<void> open() {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::array<unsigned char, 6> random{};
      randombytes_buf(random.data(), random.size());
      // Built from the destination's own path, so both names share a directory and rename can
      // replace the destination in one step.
      std::string name = destination_.string() + '.';
      for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
      temporary_ = name + ".part";
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) return {};
      // Only a name collision is worth another random name; a different errno ends the loop at
      // once.
      if (errno != EEXIST) break;
    }
    // Cleared so that the destructor does not unlink a path this object did not create.
    temporary_.clear();
    return os_error();
  }

  Result<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      // write may take fewer bytes than offered: with 100 offered and 60 taken, the loop goes
      // round again with the remaining 40.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> commit() {
    // fsync and close can both report a write error that came late, so both are checked before the
    // rename gives the data its final name.
    if (::fsync(fd_) != 0) return os_error();
    // fd_ becomes -1 before the result is looked at, so the destructor cannot close the same
    // descriptor number again.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return os_error();
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return os_error();
    committed_ = true;
    return {};
  }

 private:
  static std::unexpected<Error> os_error() { return fail(std::strerror(errno)); }

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

std::string too_large_text(std::uint64_t max_bytes) {
  constexpr std::uint64_t kMiB = 1u << 20, kGiB = 1u << 30;
  // Only whole multiples get the larger unit: 2048 MiB reads "2 GB", 1536 MiB reads "1536 MB", and
  // 1000 reads "1000 bytes".
  if (max_bytes >= kGiB && max_bytes % kGiB == 0)
    return fmt::format("the server sent more than {} GB", max_bytes / kGiB);
  if (max_bytes >= kMiB && max_bytes % kMiB == 0)
    return fmt::format("the server sent more than {} MB", max_bytes / kMiB);
  return fmt::format("the server sent more than {} bytes", max_bytes);
}

// `response` is held by reference across the waits, so the caller must keep it alive until the
// task is done.
rt::Task<Result<std::uint64_t>> body_to_file(net::HttpResponse& response, std::filesystem::path destination,
                                             std::uint64_t max_bytes, Progress progress) {
  const std::optional<std::uint64_t> total = response.content_length();
  // Refused before a temporary file exists. A length equal to the bound passes, and an absent one
  // leaves the decision to the loop.
  if (total && *total > max_bytes) co_return fail(too_large_text(max_bytes));
  PartialFile file(destination);
  KESTRUNE_CO_TRY_VOID(file.open());
  // Never exceeds max_bytes, so `max_bytes - written` cannot wrap: with a bound of 10 and 8
  // written, a chunk of 2 passes and one of 3 is refused.
  std::uint64_t written = 0;
  for (;;) {
    auto chunk = co_await net::read_chunk(response);
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));  // a stall stays a time-out
    if (!*chunk) break;
    // Checked before the write, so the file never holds more than the bound.
    if ((*chunk)->size() > max_bytes - written) co_return fail(too_large_text(max_bytes));
    KESTRUNE_CO_TRY_VOID(file.write(**chunk));
    written += (*chunk)->size();
    if (progress) progress(written, total);
  }
  KESTRUNE_CO_TRY_VOID(file.commit());
  co_return written;
}

rt::Task<Result<void>> media_to_file(std::string url, std::filesystem::path destination,
                                     std::uint64_t max_bytes, Progress progress) {
  KESTRUNE_CO_TRY(auto response, co_await api::media_proxy::get(std::move(url)));
  KESTRUNE_CO_TRY_VOID(
      co_await body_to_file(response, std::move(destination), max_bytes, std::move(progress)));
  co_return Result<void>{};
}

}  // namespace kestrune::api::download
