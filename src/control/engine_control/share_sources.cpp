/*
 * Answers the share picker's questions through three replaceable functions, filled in from the
 * capture layer where they are empty. The listers are settled first, and each request then moves
 * one of them into a job for the blocking pool. The requests share one wrapper, which turns a
 * thrown exception into a log line and an empty result, so a caller sees a failure and an empty
 * listing alike.
 */
#include "engine_control/share_sources.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "engine_control/engines.hpp"
#include "rt/runtime.hpp"
#include "screenshare/capture_listing.hpp"

namespace kestrune::engine_control {

namespace {

const base::log::Logger listing_log("screenshare");

// A blocking job's value, or `fallback` when it did not complete.
template <class T, class F>
rt::Task<T> blocking_job(F job, T fallback, const char* what) {
  try {
    co_return co_await rt::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    listing_log.warn("screenshare: {} failed: {}", what, e.what());
  }
  co_return fallback;
}

}  // namespace

CaptureListers capture_listers(CaptureListers l) {
  namespace platform = screenshare::capture::platform;
  if (!l.list_sources) l.list_sources = [](SourceKind kind) { return platform::list_sources(kind); };
  // The capture layer finds a snapshot by id alone, so the kind is dropped here; a replacement
  // lister still receives it.
  if (!l.thumbnail) l.thumbnail = [](std::uint64_t id, SourceKind) { return platform::thumbnail(id); };
  if (!l.list_apps) l.list_apps = [] { return screenshare::app_audio::list_sources(); };
  return l;
}

CaptureListers capture_listers(const state::AppState& state) {
  return capture_listers(engines(state).starters.capture);
}

rt::Task<std::vector<CaptureSource>> list_capture_sources(CaptureListers listers, SourceKind kind) {
  // The lister moves into the job, which therefore owns what it calls on the pool thread.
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

}  // namespace kestrune::engine_control
