#include "settings/prefs_file.hpp"

#include <atomic>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::settings {

namespace {

const base::log::Logger logger("api");

std::filesystem::path prefs_path() { return base::config_dir() / "prefs.json"; }

// Moves a refused file out of the way of the record about to replace it.
void keep_unusable(const std::filesystem::path& path) {
  if (auto moved = base::files::move_aside(path)) {
    logger.warn("prefs: kept the unusable {} as {}", path.filename().string(), moved->string());
  } else {
    logger.warn("prefs: couldn't move the unusable {} aside: {}", path.string(), moved.error().message());
  }
}

// The record with the top-level keys that the file it replaces holds and this
// version does not know: the state keeps the preferences as separate values,
// so what a newer version wrote would otherwise go with the next save.
// Nested records keep their own (json::UnknownKeys).
models::Prefs with_kept_keys(const models::Prefs& prefs, const std::filesystem::path& path) {
  auto text = base::files::read(path);
  if (!text) return prefs;
  auto on_disk = models::prefs_from_text(*text);
  if (!on_disk || on_disk->unknown.empty()) return prefs;
  models::Prefs kept = prefs;
  kept.unknown.add_missing(on_disk->unknown);
  return kept;
}

// Set when a load refused the file on disk: the first write keeps that file
// aside instead of replacing it, so a typo or a newer version's file never
// silently costs the user their settings.
std::atomic<bool> refused_file_on_disk = false;

// Never destroyed: a writer thread may still flush while the process exits.
write_behind::Writer<models::Prefs>& prefs_writer() {
  static auto* const writer = new write_behind::Writer<models::Prefs>(
      "prefs-writer", kPrefsQuietPeriod, [](const models::Prefs& p) { return write_prefs(p).has_value(); });
  return *writer;
}

}  // namespace

PendingPrefs& PENDING_PREFS = prefs_writer().parked();

models::Prefs load_prefs() {
  const std::filesystem::path path = prefs_path();
  auto text = base::files::read(path);
  if (!text) {
    // A missing file loses nothing; anything else (unreadable, not permitted)
    // would be replaced by the next save without ever having been read.
    if (text.error() != std::errc::no_such_file_or_directory) refused_file_on_disk = true;
    return {};
  }
  if (!base::unicode::is_utf8(*text)) {
    refused_file_on_disk = true;
    return {};
  }
  auto prefs = models::prefs_from_text(*text);
  if (!prefs) {
    logger.warn(
        "prefs.json exists but failed to parse, falling back to defaults (all saved settings reset): {}",
        prefs.error().message());
    refused_file_on_disk = true;
    return {};
  }
  return std::move(*prefs);
}

void save_prefs(models::Prefs prefs) { prefs_writer().save(std::move(prefs)); }

std::unique_ptr<write_behind::Background> save_prefs_in_background() {
  return prefs_writer().run_in_background();
}

bool flush_prefs() { return prefs_writer().flush(); }

Result<void> write_prefs(const models::Prefs& prefs) {
  const std::filesystem::path path = prefs_path();
  std::error_code ec;
  if (refused_file_on_disk.exchange(false) &&
      std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    keep_unusable(path);
  Result<void> written;
  try {
    written = base::files::replace(path, models::prefs_to_text(with_kept_keys(prefs, path)),
                                   base::files::Access::ordinary);
  } catch (const std::exception& e) {
    written = fail(e.what());  // out of memory while serialising: the previous file stays
  }
  base::saves::report(kPrefsFile, written);
  return written;
}

}  // namespace kestrune::settings
