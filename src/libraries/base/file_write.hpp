#pragma once
// Whole-file replacement for everything the client keeps on disk: the bytes go
// to a sibling "<name>.tmp", are flushed and renamed over the old file, so a
// crash, a kill or a full disk never leaves a torn file behind. Secrets are
// created readable by their owner only, the temporary file included.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace kestrune::base::files {

enum class Access {
  ordinary,    // 0666 before the umask
  owner_only,  // 0600, never readable by anyone else at any moment
};

// Creates the parent directories (0777 before the umask), writes `bytes` to
// temporary_sibling(path), flushes it to disk and renames it over `path`.
// On failure (no space left, a folder that is read-only or no folder, a
// rename refused) the previous file is untouched and the temporary file
// removed; the error is of kind system, with errno and the system's words for it.
[[nodiscard]] Result<void> replace(const std::filesystem::path& path, std::string_view bytes, Access access);

// As replace(), but a regular file that holds `bytes` already is left in
// place, its permissions as they are: the program saves some files whole again when nothing changed (at
// start, at the quit), and a replace costs two syncs to disk, hundreds of
// milliseconds on a busy disk.
[[nodiscard]] Result<void> replace_unless_same(const std::filesystem::path& path, std::string_view bytes,
                                               Access access);

// "<path>.tmp", in the same directory so the rename never crosses file systems.
[[nodiscard]] std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The most a file of the configuration directory is read to; everything the
// program writes there stays far below it.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The whole file, when it is a regular file (symlinks are followed) of at
// most `max_bytes`. The error code tells a missing file
// (no_such_file_or_directory) from one that exists but cannot be used: a
// directory (is_a_directory), a FIFO, socket or device
// (operation_not_supported, refused without waiting for a writer), a longer
// file (file_too_large), or the system's own error. A file of stable size is
// read into one buffer, so no freed block keeps a copy of a secret in it.
[[nodiscard]] std::expected<std::string, std::error_code> read(const std::filesystem::path& path,
                                                               std::size_t max_bytes = kMaxFileBytes);

// Keeps a file the program cannot use out of the way of the defaults that will
// replace it: renames it to "<path>.invalid", or "<path>.invalid.2", ".3", ...
// when earlier copies are there already. Returns the new path.
[[nodiscard]] Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, again after an interruption or a short
// write: 0, or the errno of the failure.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// Copies what `from` holds, from its offset to its end, into `to`: 0, or the
// errno of the failed read or write.
[[nodiscard]] int copy_all(int from, int to);

}  // namespace kestrune::base::files

namespace kestrune::base::files {

// Writes a file that holds secrets (identity, DM record, tokens, a recovery
// code): replaced whole, owner-only (0600) from the first byte on.
[[nodiscard]] Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrune::base::files
