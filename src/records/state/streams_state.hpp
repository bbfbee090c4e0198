#pragma once
// Streams in the voice channel: the live streams and their producers, the
// own screen share, listening along, the open stream viewers with their
// placement in the dock, and the streams to reopen.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/hw_report.hpp"
#include "models/share_stats.hpp"
#include "models/stream.hpp"
#include "rt/atomic_f32.hpp"
#include "state/mirrored.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct StreamsState {
  Signal<std::map<std::string, std::string>> video_producers{{}};  // sharer's user id -> producer id
  Signal<std::map<std::string, models::StreamInfo>> live_streams{{}};
  Signal<std::map<std::string, std::string>> listen_hosts{{}};  // host's user id -> producer id
  Signal<std::optional<ListenSession>> listen_session{{}};
  Signal<std::optional<ListenResume>> listen_resume{{}};
  // The listen-along volume, mirrored for the listening session's playback.
  MirroredSignal<float, rt::AtomicF32> listening{1.0f};
  Signal<bool> own_share_party{false};
  Signal<std::string> stream_title{{}};
  Signal<std::map<std::string, std::string>> stream_producers{{}};  // sharer's user id -> audio producer id
  Signal<std::map<std::string, std::vector<std::string>>> stream_viewers{{}};
  Signal<std::map<std::string, OpenViewer>> viewers{{}};
  Signal<std::map<std::string, StreamResume>> stream_resume{{}};
  Signal<std::optional<std::string>> own_share_producer{{}};
  Signal<std::optional<models::hw_probe::HwReport>> hw_report{{}};
  Signal<std::optional<models::ShareStats>> share_stats{{}};
  Signal<ViewerLayoutMode> dock_mode{ViewerLayoutMode::Viewer};
  Signal<std::optional<std::string>> focused_viewer{{}};
  Signal<std::uint32_t> video_suppressions{std::uint32_t{0}};
  Signal<std::optional<Rect>> dock_rect{{}};
  Signal<std::optional<std::string>> fullscreen_viewer{{}};
  Signal<std::map<std::string, ViewerPlacement>> viewer_placements{{}};
  Signal<std::map<std::string, std::string>> stream_owners{{}};  // producer id -> sharer's user id

  // ---- viewer placement ----
  // A popped-out viewer goes back to the dock; other placements stay.
  void redock_viewer(const std::string& producer_id);
  // The title the own share goes live with, as typed.
  void set_stream_title(std::string title) const { stream_title.set(std::move(title)); }
};

}  // namespace kestrune::state
