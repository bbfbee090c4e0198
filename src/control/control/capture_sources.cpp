/*
 * Runs the capture listing calls as blocking jobs, so the awaiting coroutine is suspended while
 * they work. Callers take a set of listers from capture_listers and pass it to one of the three
 * tasks, each of which moves out the one function it needs. A job that throws a std::exception
 * becomes an empty result and a warning.
 */
#include "control/capture_sources.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "rt/runtime.hpp"
#include "screenshare/capture_listing.hpp"

namespace kestrune::control {

namespace {

const base::log::Logger listing_log("screenshare");

// Guards installed_listers, which is only swapped or copied whole under it.
std::mutex listers_mutex;
CaptureListers installed_listers;

// A blocking job's value, or `fallback` when it did not complete.
template <class T, class F>
rt::Task<T> blocking_job(F job, T fallback, const char* what) {
  try {
    co_return co_await rt::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    listing_log.warn("screenshare: {} failed: {}", what, e.what());
  }
  // Reached only after a caught exception; a completed job has already returned its value above.
  co_return fallback;
}

}  // namespace

// Hands back the previous set, so a caller can put it back later by installing it again.
CaptureListers install_capture_listers(CaptureListers listers) {
  std::lock_guard lock(listers_mutex);
  return std::exchange(installed_listers, std::move(listers));
}

CaptureListers capture_listers() {
  CaptureListers l;
  {
    std::lock_guard lock(listers_mutex);
    l = installed_listers;
  }
  namespace platform = screenshare::capture::platform;
  // Defaults are filled in per function on the copy, outside the lock: a set that installs only
  // list_apps still gets the platform's source list and thumbnails, and the installed set stays
  // unchanged.
  if (!l.list_sources) l.list_sources = [](SourceKind kind) { return platform::list_sources(kind); };
  if (!l.thumbnail) l.thumbnail = [](std::uint64_t id, SourceKind) { return platform::thumbnail(id); };
  if (!l.list_apps) l.list_apps = [] { return screenshare::app_audio::list_sources(); };
  return l;
}

rt::Task<std::vector<CaptureSource>> list_capture_sources(CaptureListers listers, SourceKind kind) {
  // The job owns its function and arguments, so nothing it uses depends on the caller's variables.
  auto job = [list = std::move(listers.list_sources), kind] { return list(kind); };
  co_return co_await blocking_job(std::move(job), std::vector<CaptureSource>{}, "listing sources");
}

rt::Task<std::optional<std::string>> capture_snapshot(CaptureListers listers, std::uint64_t id,
                                                      SourceKind kind) {
  auto job = [snap = std::move(listers.thumbnail), id, kind] { return snap(id, kind); };
  co_return co_await blocking_job(std::move(job), std::optional<std::string>{}, "a source snapshot");
}

rt::Task<std::vector<AppAudioSource>> list_sound_apps(CaptureListers listers) {
  auto job = [list = std::move(listers.list_apps)] { return list(); };
  co_return co_await blocking_job(std::move(job), std::vector<AppAudioSource>{}, "listing applications");
}

}  // namespace kestrune::control
