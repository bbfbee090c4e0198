#include "components/voice/stream_hover_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "components/voice/stream_panel.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// Rows low in the window get the card above them, ending 4 px over the row;
// others get it 32 px below the row's top edge.
constexpr double kFlipBelow = 240;

std::string placement(double row_top) {
  return row_top > kFlipBelow ? fmt::format("bottom: calc(100vh - {}px);", row_top - 4)
                              : fmt::format("top: {}px;", row_top + 32);
}

}  // namespace

ui::Element StreamHoverCard(const state::AppState& s) {
  const auto hover = s->overlays.stream_hover.get();
  if (!hover || !hover->shown) return ui::none();
  const auto& users = s->members.online_users.read();
  const auto member = std::ranges::find(users, hover->user_id, &models::OnlineUser::id);
  if (member == users.end() || !member->voice_channel_id) return ui::none();
  const MemberStream shown = member_stream(s, member->id, member->voice_channel_id);
  const auto producer = shown.panel_producer();
  if (!producer) return ui::none();
  return div(
      {cls("stream-hover-card"), style(placement(hover->top))},
      ui::component(StreamPanel, shown.panel_props(s, *producer, member->username)).with_key(*producer));
}

}  // namespace kestrune::components::voice
