#pragma once
// The picker's two background tasks, on the UI thread while it is open: the
// screens or windows it offers with one snapshot each, and the applications
// playing sound, each listed again every 2 s. Listings and snapshots are
// blocking jobs of the capture layer; they run on the blocking pool, and
// snapshots one at a time, only for sources not seen before. The listings
// come from the control layer (engine_control/share_sources.hpp).

#include "components/screenshare/picker_values.hpp"
#include "engine_control/share_sources.hpp"
#include "rt/task.hpp"

namespace kestrune::components::screenshare {

// Lists sources of `kind` into `sources` and their snapshots into
// `thumbnails`, keeping `selected_source` on a listed source; until cancelled.
[[nodiscard]] rt::Task<void> list_sources_task(PickerValues v, engine_control::CaptureListers listers,
                                               SourceKind kind);
// Lists the applications playing sound into `app_sources`; until cancelled.
[[nodiscard]] rt::Task<void> list_apps_task(PickerValues v, engine_control::CaptureListers listers);

}  // namespace kestrune::components::screenshare
