#pragma once
// The picker's two background tasks, on the UI thread while it is open: the
// screens or windows it offers with one snapshot each, and the applications
// playing sound, each listed again every 2 s. Listings and snapshots are
// blocking jobs of the capture layer; they run on the blocking pool, and
// snapshots one at a time, only for sources not seen before.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/scoped_override.hpp"
#include "components/screenshare/picker_values.hpp"
#include "rt/task.hpp"

namespace kestrune::components::screenshare {

// Where the picker finds its sources (the capture layer unless replaced).
// They run on the blocking pool.
struct PickerListers {
  std::function<std::vector<capture::CaptureSource>(SourceKind)> list_sources;
  std::function<std::optional<std::string>(std::uint64_t id, SourceKind)> thumbnail;  // an image URL
  std::function<std::vector<app_audio::AppAudioSource>()> list_apps;
};
// Installing returns the previous listers; an empty member stands for the capture layer's.
PickerListers install_picker_listers(PickerListers listers);
// Installs listers for as long as it lives (tests).
using PickerListersOverride = base::ScopedOverride<PickerListers, &install_picker_listers>;

// Lists sources of `kind` into `sources` and their snapshots into
// `thumbnails`, keeping `selected_source` on a listed source; until cancelled.
[[nodiscard]] rt::Task<void> list_sources_task(PickerValues v, SourceKind kind);
// Lists the applications playing sound into `app_sources`; until cancelled.
[[nodiscard]] rt::Task<void> list_apps_task(PickerValues v);

}  // namespace kestrune::components::screenshare
