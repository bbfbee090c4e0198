/*
 * Renders one member of a voice channel as a row with avatar, name, state badges and mouse
 * handlers. The first half of the row function gathers flags from the view and the shared state,
 * and the markup and handlers are then chosen from those flags. The handlers run after the render
 * has ended, so they capture copies of ids and flags and never the view, channel or member
 * reference.
 */
#include <chrono>

#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/channels/panel_parts.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/voice_call.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

// `at` is moved past the first code point, so the cut never splits a multi-byte character: for
// "élan" it is 2 and both bytes of the "é" are kept. A negative result, as for an empty name,
// gives "?".
std::string member_initial(const std::string& name) {
  std::size_t at = 0;
  if (base::unicode::next_code_point(name, at) < 0) return "?";
  return base::unicode::upper(std::string_view(name).substr(0, at));
}

namespace {

// Shows the hover card once the pointer has rested on the same member for 400 ms.
rt::Task<void> show_hover_later(state::AppState state, std::string user_id) {
  co_await rt::sleep(std::chrono::milliseconds(400));
  state->overlays.reveal_stream_hover(user_id);
}

}  // namespace

ui::Element voice_member_row(const PanelView& view, const models::Channel& channel,
                             const models::OnlineUser& member) {
  const auto& s = *view.state;
  const std::string uid = member.id;
  const bool self = uid == view.own_user_id;
  const bool speaking = view.speaking_users.contains(uid);
  std::optional<std::string> producer;
  // The producer id is kept besides the fact of sharing, because the viewer lookup and the
  // double-click both need it.
  if (auto found = view.video_producers.find(uid); found != view.video_producers.end())
    producer = found->second;
  const bool sharing = producer.has_value();
  // The test of `sharing` must come first, since `producer` is empty for a member who shares
  // nothing and must not be dereferenced then.
  const bool watching = sharing && s.streams.viewers.read().contains(*producer);
  const bool listen_host = s.streams.listen_hosts.read().contains(uid);
  const auto& listen = s.streams.listen_session.read();
  const bool tuned_in = listen && listen->host_id == uid;
  // An empty `voice_channel` equals no id, so this is false while the user is in no voice channel.
  const bool here = view.voice_channel == channel.id;
  // The card is for other members who share a screen or host a listen party; the user's own row
  // never opens it.
  const bool hoverable = !self && (sharing || listen_host);
  const auto drag = view.v.member_drag.get();
  const bool dragging = drag && drag->user_id == uid;
  std::optional<std::string> clip;
  {
    const auto& playing = s.voice.soundboard_flash.read();
    // The emoji is copied into `clip`, which stays empty when no sound is playing for this member
    // and so also selects the plain name below.
    if (auto found = playing.find(uid); found != playing.end()) clip = found->second.emoji;
  }

  std::string row_class = "voice-member";
  if (speaking) row_class += " speaking";
  if (member.voice_link_lost) row_class += " link-lost";
  if (view.can_move_members) row_class += " movable";
  if (dragging) row_class += " dragging";

  // The row in hand: a lookup by id would read the whole member list.
  const auto avatar_url = s.member_avatar_url(member);
  ui::Element avatar = avatar_url ? img({cls("voice-member-avatar"), src(*avatar_url)})
                                  : div({cls("voice-member-avatar")}, member_initial(member.username));

  ui::Element name_el =
      clip ? fragment(span({cls("voice-member-name sb-glitch"), common::isolated_name(),
                            attr("data-text", base::outside_name::without_controls(member.username))},
                           member.username),
                      span({cls("sb-playing-emoji"), common::cleaned_text()}, *clip))
           : span({cls("voice-member-name"), common::isolated_name()}, member.username);

  std::vector<ui::Element> badges;
  if (sharing) {
    badges.push_back(
        span({cls("live-badge"), title(watching ? "Sharing screen — double-click to stop watching"
                                                : "Sharing screen — double-click to watch")},
             "LIVE"));
    if (watching)
      badges.push_back(span({cls("voice-member-badge"), title("You're watching this stream")},
                            common::line_icon("eye", 16)));
  }
  if (listen_host) {
    badges.push_back(span({cls(tuned_in ? "voice-member-badge party listening" : "voice-member-badge party"),
                           title(tuned_in ? "Listen party — you're tuned in (double-click to stop)"
                                          : "Listen party — double-click to tune in")},
                          common::line_icon("headphones", 16)));
  }
  // Deafened wins over muted: a member who is both gets only the speaker badge.
  if (member.deafened) {
    badges.push_back(
        span({cls("voice-member-badge"), title("Deafened")}, common::line_icon("speaker-off", 16)));
  } else if (member.muted) {
    badges.push_back(span({cls("voice-member-badge"), title("Muted")}, common::line_icon("mic-off", 16)));
  }

  // Local copies for the handlers below; `may_move` and the other flags keep the values of this
  // render until the row is rendered again.
  const auto state = view.state;
  const auto press = view.v.member_press;
  const bool may_move = view.can_move_members;
  const std::string channel_id = channel.id;
  const std::string username = member.username;
  return div({cls(row_class),
              title(member.voice_link_lost ? "Connection lost — they probably can't hear you" : ""),
              on_mouseenter([state, uid, hoverable](ui::Event& e) {
                // The hover is registered at once and revealed by the spawned task 400 ms later,
                // so passing quickly over the rows need not flash a card on each.
                if (!hoverable) return;
                state->overlays.show_stream_hover(
                    state::StreamHover{uid, e.client_y() - e.element_y(), false});
                ui::spawn(show_hover_later(state, uid));
              }),
              on_mouseleave([state](ui::Event&) { state->overlays.hide_stream_hover(); }),
              on_mousedown([state, press, uid, channel_id, may_move](ui::Event& e) {
                // Any button hides the card, but only the left one records a press, and only for a
                // user who may move members. This is a press and not yet a drag: `member_drag` is
                // left alone here.
                state->overlays.hide_stream_hover();
                if (may_move && e.button() == 0)
                  press.set(MemberPress{uid, channel_id, e.client_x(), e.client_y()});
              }),
              on_contextmenu([state, uid, self](ui::Event& e) {
                // Both calls run for the user's own row too, so neither the browser's menu nor a
                // handler further up opens there; only the volume popover is skipped.
                e.prevent_default();
                e.stop_propagation();
                if (!self)
                  state->overlays.open_volume(state::AnchoredPopover{uid, e.client_x(), e.client_y()});
              }),
              on_dblclick([state, uid, self, producer, listen_host, here, channel_id, username](ui::Event&) {
                // A shared screen takes precedence over a listen party when a member has both.
                // Tuning in also requires the user to be in this channel, while watching a stream
                // has no such condition here.
                if (self) return;
                if (producer) {
                  engine_control::toggle_watch_stream(state, channel_id, uid, username, *producer);
                } else if (listen_host && here) {
                  engine_control::toggle_listening(state, uid);
                }
              })},
             span({cls("status-glow voice-glow")}, std::move(avatar)), std::move(name_el),
             div({cls("voice-member-badges")}, std::move(badges)))
      .with_key(uid);
}

}  // namespace kestrune::components::channels
