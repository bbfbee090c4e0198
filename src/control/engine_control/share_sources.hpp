#pragma once
// What can be shared, as the share picker asks for it: the screens or
// windows of one kind with a snapshot each, and the applications playing
// sound. The capture layer answers unless the engines' starters hold listers
// of their own (tests); every listing is a blocking job, run on the blocking
// pool.
//
//   const auto listers = engine_control::capture_listers(state);   // once per picker task
//   auto sources = co_await engine_control::list_capture_sources(listers, kind);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rt/task.hpp"
#include "screenshare/app_audio.hpp"
#include "screenshare/capture.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {

// The value types the listings give, named here for the screens.
using CaptureSource = screenshare::capture::CaptureSource;
using SourceKind = screenshare::capture::SourceKind;
using AppAudioSource = screenshare::app_audio::AppAudioSource;
using AudioTarget = screenshare::app_audio::platform::AudioTarget;

struct CaptureListers {
  std::function<std::vector<CaptureSource>(SourceKind)> list_sources;
  std::function<std::optional<std::string>(std::uint64_t id, SourceKind)> thumbnail;  // an image URL
  std::function<std::vector<AppAudioSource>()> list_apps;
};

// `given` with the capture layer's listers in every empty place. A task that
// lists again and again takes them once, so that it keeps asking the same
// source while it runs.
[[nodiscard]] CaptureListers capture_listers(CaptureListers given);
// The listers of this state's engines (Starters::capture) so completed; UI thread only.
[[nodiscard]] CaptureListers capture_listers(const state::AppState& state);

// Each runs its job on the blocking pool; a job that fails gives nothing
// (no sources, no snapshot, no applications) and a log line.
[[nodiscard]] rt::Task<std::vector<CaptureSource>> list_capture_sources(CaptureListers listers,
                                                                        SourceKind kind);
[[nodiscard]] rt::Task<std::optional<std::string>> capture_snapshot(CaptureListers listers, std::uint64_t id,
                                                                    SourceKind kind);
[[nodiscard]] rt::Task<std::vector<AppAudioSource>> list_sound_apps(CaptureListers listers);

}  // namespace kestrune::engine_control
