#include "components/screenshare/dock_overlay.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine_control/viewer_windows.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::screenshare {

std::string stream_label(const std::optional<std::string>& sharer_name,
                         const std::optional<models::StreamInfo>& stream) {
  std::string name = sharer_name.value_or("Stream");
  // An empty title is no title: "Ann — " would look broken.
  if (stream && stream->title && !stream->title->empty()) return fmt::format("{} — {}", name, *stream->title);
  return name;
}

namespace {

std::optional<std::string> sharer_name(const state::AppStateRecord& s, const std::string& producer_id) {
  const auto& owners = s.streams.stream_owners.read();
  auto owner = owners.find(producer_id);
  if (owner == owners.end()) return std::nullopt;
  const auto& members = s.members.online_users.read();
  auto member = std::ranges::find(members, owner->second, &models::OnlineUser::id);
  if (member == members.end()) return std::nullopt;
  return member->username;
}

}  // namespace

void update_viewer_overlays(const state::AppState& state) {
  const auto& s = *state;
  const auto& placements = s.streams.viewer_placements.read();
  const auto fullscreen = s.streams.fullscreen_viewer.get();
  const auto& viewers = s.streams.viewers.read();
  const auto& streams = s.streams.live_streams.read();
  for (const auto& [producer, viewer] : viewers) {
    auto live = streams.find(producer);
    auto placed = placements.find(producer);
    video::overlay::OverlayState next{
        .title = stream_label(sharer_name(s, producer),
                              live == streams.end() ? std::nullopt : std::optional(live->second)),
        .watchers = s.viewer_names(producer),
        .fullscreen = fullscreen == producer,
        .popped_out = !s.has_dock_parent ||
                      (placed != placements.end() && placed->second == state::ViewerPlacement::PoppedOut),
        .can_pop_out = s.has_dock_parent,
    };
    engine_control::set_viewer_overlay(state, producer, std::move(next));
  }
}

}  // namespace kestrune::components::screenshare
