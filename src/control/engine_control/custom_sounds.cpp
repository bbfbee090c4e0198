/*
 * Importing runs in a fixed order: size check, decoding, copy to a temporary file, then claiming a
 * free final name. The cheap and the rejecting steps come first, so a file that is too large or
 * cannot be decoded creates neither folder nor copy. The decoded samples are kept through the
 * import and put into the player's cache under the path of the finished file. Failures after the
 * temporary file exists remove it before the error is returned.
 */
#include "engine_control/custom_sounds.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/unique_fd.hpp"
#include "media/notify_sound.hpp"
#include "rt/clock.hpp"

namespace kestrune::engine_control {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 1000;

// The atomic counter gives concurrent imports in this process different numbers; together with the
// process id it makes clashes of temporary names unlikely.
std::uint64_t next_temporary_number() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::uint64_t unix_millis() {
  const auto since = rt::clock()->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;  // a clock before 1970 reads 0
}

// The picked file's bytes into a new temporary file of `folder`, flushed.
Result<fs::path> copy_to_temporary(const fs::path& source, const fs::path& folder) {
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(Error::system(errno));
  // A name of this process's own, created exclusively; 0666 before the umask like any copy.
  fs::path temporary;
  base::UniqueFd out;
  for (int attempt = 0; !out; ++attempt) {
    temporary = folder / fmt::format(".import-{}-{}.tmp", ::getpid(), next_temporary_number());
    out.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // Only EEXIST is worth another try with the next number. Other errors, such as a missing
    // permission, would repeat, so they end the loop at once.
    if (!out && (errno != EEXIST || attempt >= kNameAttempts)) return fail(Error::system(errno));
  }
  // The error is built from errno as the argument, before this runs, so the unlink cannot
  // overwrite the reason.
  auto failed = [&](Error e) -> Result<fs::path> {
    ::unlink(temporary.c_str());
    return fail(std::move(e));
  };
  if (const int error = base::files::copy_all(in.get(), out.get()); error != 0)
    return failed(Error::system(error));
  if (::fsync(out.get()) != 0) return failed(Error::system(errno));
  // release() gives up ownership so that the descriptor is not closed a second time. The result is
  // checked because close can still report a write error.
  if (::close(out.release()) != 0) return failed(Error::system(errno));
  return temporary;
}

// Gives `temporary` the name `target` only when no file has it: EEXIST when taken.
int claim_name(const fs::path& temporary, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean the flag or the call is not supported and lead to the link below. The
  // rest, EEXIST among them, go straight to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a hard link is just as exclusive.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

std::string stored_sound_extension(const fs::path& picked) {
  const std::string ext = picked.extension().string();  // "" for ".flac" or a name without a dot
  // Catches an empty extension and a lone dot, as in "ring.". Further down, "Ring.MP3" gives
  // "mp3", while "ring.m4a" is not in the list and gives "wav".
  if (ext.size() < 2) return "wav";
  const std::string lower = base::ascii::lower(std::string_view(ext).substr(1));
  for (const char* known : {"wav", "mp3", "ogg", "oga", "flac"})
    if (lower == known) return lower;
  return "wav";
}

Result<std::string> import_custom_sound(const fs::path& picked, models::notify_sound::Sound event) {
  std::error_code ec;
  const auto size = fs::file_size(picked, ec);
  if (ec) return fail(Error::system(ec.value()));
  // A file of exactly 10 * 1024 * 1024 = 10485760 bytes still passes.
  if (size > kMaxCustomSoundBytes)
    return fail(fmt::format("File is too large (max {} MB)", kMaxCustomSoundBytes / (1024 * 1024)));
  auto samples = media::notify_sound::decode_file(picked);
  if (!samples) return std::unexpected(samples.error());
  if (samples->empty()) return fail("The file contains no audio");

  const auto& info = models::notify_sound::SOUND_EVENTS[static_cast<unsigned>(event)];
  const std::string ext = stored_sound_extension(picked);
  const fs::path folder = base::config_dir() / "sounds";
  fs::create_directories(folder, ec);
  if (ec) return fail(Error::system(ec.value()));
  auto temporary = copy_to_temporary(picked, folder);
  if (!temporary) return std::unexpected(temporary.error());

  const std::uint64_t ms = unix_millis();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // With `ms` 5000 and two taken names, the attempts end in -5000, -5001 and -5002, and the
    // third one is kept.
    std::string name = fmt::format("{}-{}.{}", info.key, ms + static_cast<std::uint64_t>(attempt), ext);
    const int error = claim_name(*temporary, folder / name);
    // A taken name leaves the temporary file in place, so the next attempt can use it without
    // copying again.
    if (error == EEXIST) continue;
    if (error != 0) {
      ::unlink(temporary->c_str());
      return fail(Error::system(error));
    }
    // Caching waits until the name is claimed, since the cache key is the final path. The samples
    // are moved out here, so no further attempt may follow.
    media::notify_sound::cache_custom(media::notify_sound::custom_path(name), std::move(*samples));
    return name;
  }
  ::unlink(temporary->c_str());
  return fail(Error::system(EEXIST));
}

void remove_custom_sound(const std::string& name) { media::notify_sound::remove_custom(name); }

}  // namespace kestrune::engine_control
