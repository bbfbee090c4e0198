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
  Field<std::map<std::string, std::string>> video_producers{{}};  // sharer's user id -> producer id
  Field<std::map<std::string, models::StreamInfo>> live_streams{{}};
  Field<std::map<std::string, std::string>> listen_hosts{{}};  // host's user id -> producer id
  Field<std::optional<ListenSession>> listen_session{{}};
  Field<std::optional<ListenResume>> listen_resume{{}};
  // The listen-along volume, mirrored for the listening session's playback.
  MirroredSignal<float, rt::AtomicF32> listening{1.0f};
  Field<bool> own_share_party{false};
  Field<std::string> stream_title{{}};
  Field<std::map<std::string, std::string>> stream_producers{{}};  // sharer's user id -> audio producer id
  Field<std::map<std::string, std::vector<std::string>>> stream_viewers{{}};
  Field<std::map<std::string, OpenViewer>> viewers{{}};
  Field<std::map<std::string, StreamResume>> stream_resume{{}};
  Field<std::optional<std::string>> own_share_producer{{}};
  Field<std::optional<models::hw_probe::HwReport>> hw_report{{}};
  // Whether the hardware report is wanted yet: the probe holds the cores for
  // tens of milliseconds, so it waits for the window's first frame or a
  // screen that shows its report.
  Field<bool> hw_report_wanted{false};
  Field<std::optional<models::ShareStats>> share_stats{{}};
  Field<ViewerLayoutMode> dock_mode{ViewerLayoutMode::Viewer};
  Field<std::optional<std::string>> focused_viewer{{}};
  Field<std::uint32_t> video_suppressions{std::uint32_t{0}};
  Field<std::optional<Rect>> dock_rect{{}};
  Field<std::optional<std::string>> fullscreen_viewer{{}};
  Field<std::map<std::string, ViewerPlacement>> viewer_placements{{}};
  Field<std::map<std::string, std::string>> stream_owners{{}};  // producer id -> sharer's user id

  // ---- viewer placement ----
  // A popped-out viewer goes back to the dock; other placements stay.
  void redock_viewer(const std::string& producer_id);
  // Records where the viewers' windows now live (one write, whatever the count).
  void place_viewers(const std::map<std::string, ViewerPlacement>& placements) const;

  // The listen-along volume the user chose; the listening session hears it next frame.
  void set_listen_volume(float gain) const { listening.set(gain); }
  // Lets the hardware probe go (once is enough).
  void want_hw_report() const {
    if (!hw_report_wanted.peek()) hw_report_wanted.set(true);
  }
  // The title the own share goes live with, as typed.
  void set_stream_title(std::string title) const { stream_title.set(std::move(title)); }
};

}  // namespace kestrune::state
