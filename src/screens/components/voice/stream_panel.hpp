#pragma once
// One live stream of a voice member: its badge ("LIVE" for a screen share,
// "LISTEN" for a listen party), title and captured source, then the screen's
// preview image (refreshed every 15 s through the process-wide preview cache)
// or the party's track, and a hint to join the channel when the viewer is
// elsewhere. It has no controls. The volume popover shows it beside a
// member's controls, the stream hover card over the channel list.
//
//   auto shown = member_stream(state, member.id, member.voice_channel_id);
//   if (auto producer = shown.panel_producer())
//     ui::component(StreamPanel, shown.panel_props(state, *producer, member.username));

#include <optional>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

struct StreamPanelProps {
  state::AppState state;
  std::string producer_id;
  std::string username;  // the sharer's name, for the fallback titles
  // Present while the viewer is not in the stream's voice channel: that
  // channel's name, or the empty text when the channel list lacks it.
  std::optional<std::string> joinable;
  bool audio_only = false;  // a listen party rather than a screen share
  bool operator==(const StreamPanelProps&) const = default;
};

// A screen share asks the open server for its preview when the panel first
// shows (at once from the cache when its image there is younger than 15 s)
// and every 15 s after an answer, for as long as the panel stays.
[[nodiscard]] ui::Element StreamPanel(const StreamPanelProps& props);

// A member's streams as both hosts of the panel derive them (tracked reads of
// the producers, the own voice channel and the channel list).
struct MemberStream {
  std::optional<std::string> video_producer;  // the member's screen share
  std::optional<std::string> party_producer;  // the member's listen party
  std::optional<std::string> channel_id;      // the member's voice channel
  bool same_channel = false;                  // the viewer is in that channel
  std::optional<std::string> joinable;        // as StreamPanelProps::joinable

  // The stream the panel shows: the screen share before the party; none
  // while the member is in no voice channel.
  [[nodiscard]] std::optional<std::string> panel_producer() const;
  [[nodiscard]] bool audio_only() const { return party_producer && !video_producer; }
  [[nodiscard]] StreamPanelProps panel_props(const state::AppState& state, std::string producer_id,
                                             std::string username) const;
};

[[nodiscard]] MemberStream member_stream(const state::AppState& state, const std::string& user_id,
                                         const std::optional<std::string>& member_channel);

}  // namespace kestrune::components::voice
