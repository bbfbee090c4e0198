#include "settings/prefs.hpp"

#include <atomic>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::settings::prefs_writer {

namespace {

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            std::optional<TimePoint> deadline) override {
    if (deadline)
      cv.wait_until(lock, *deadline);
    else
      cv.wait(lock);
  }
};

}  // namespace

Clock& steady_clock() {
  // Never destroyed: the writer thread may still read it while the process exits.
  static SteadyClock* const clock = new SteadyClock;
  return *clock;
}

void WakeQueue::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  cv_.notify_all();
}

void WakeQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

WakeQueue::Wait WakeQueue::next(std::optional<TimePoint> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_ > 0) {
      --pending_;
      return Wait::woken;
    }
    if (closed_) return Wait::closed;
    if (deadline && clock_.now() >= *deadline) return Wait::timed_out;
    clock_.wait(lock, cv_, deadline);
  }
}

void run(WakeQueue& wakes, Clock& clock, std::chrono::milliseconds quiet,
         const std::function<void()>& flush) {
  for (;;) {
    if (wakes.next() == WakeQueue::Wait::closed) {
      flush();  // a record a failed write kept
      return;
    }
    WakeQueue::Wait w;
    do {
      w = wakes.next(clock.now() + quiet);
    } while (w == WakeQueue::Wait::woken);
    flush();
    if (w == WakeQueue::Wait::closed) return;
  }
}

}  // namespace kestrune::settings::prefs_writer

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

settings::prefs_writer::WakeQueue& prefs_wake() {
  // Created with its thread on first use, then kept for the life of the
  // process. Quit stops the thread by closing the queue: it writes what is
  // parked and ends; later changes are written by flush_prefs().
  static settings::prefs_writer::WakeQueue* const PREFS_WAKE = [] {
    auto* queue = new settings::prefs_writer::WakeQueue(settings::prefs_writer::steady_clock());
    const bool started = rt::spawn_owned(
        "prefs-writer",
        [queue] {
          settings::prefs_writer::run(*queue, settings::prefs_writer::steady_clock(),
                                      settings::prefs_writer::kQuietPeriod, [] { (void)flush_prefs(); });
        },
        [queue] { queue->close(); });
    if (!started) logger.warn("prefs: no writer thread, changes are saved only at quit");
    return queue;
  }();
  return *PREFS_WAKE;
}

}  // namespace

// Never destroyed: the writer thread may still flush while the process exits.
PendingPrefs& PENDING_PREFS = *new PendingPrefs;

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

void save_prefs(models::Prefs prefs) {
  {
    std::lock_guard lock(PENDING_PREFS.mutex);
    PENDING_PREFS.record = std::move(prefs);
  }
  prefs_wake().send();
}

bool flush_prefs() {
  // Taken before the record: a flush that took an older record always writes
  // it before a later flush takes and writes a newer one.
  std::lock_guard writing(PENDING_PREFS.write_mutex);
  std::optional<models::Prefs> record;
  {
    std::lock_guard lock(PENDING_PREFS.mutex);
    record = std::exchange(PENDING_PREFS.record, std::nullopt);
  }
  if (!record || write_prefs(*record)) return true;
  std::lock_guard lock(PENDING_PREFS.mutex);
  if (!PENDING_PREFS.record) PENDING_PREFS.record = std::move(record);
  return false;
}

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
