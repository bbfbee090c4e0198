/*
 * Draws the card for the user id held in overlays.volume_popover and passes its clicks on to
 * engine_control or the server socket. Each render reads the member, their streams and the stored
 * audio preference from the state, so the slider, the switch and the button labels follow the
 * state and keep no copy of it. The stream and disconnect buttons close the card after acting; the
 * slider and the mute switch leave it open for further changes.
 */
#include "components/voice/volume_popover.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/slider.hpp"
#include "components/common/switch.hpp"
#include "components/voice/stream_panel.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

constexpr float kMaxGain = 2.0f;  // the slider's 200 %

// The click event is dropped here, so callers pass closures without parameters; the closure is
// moved into the button's handler and lives as long as that does.
ui::Element item(const char* icon, const char* text, std::function<void()> action,
                 const char* classes = "context-item") {
  return button({cls(classes), on_click([action = std::move(action)](ui::Event&) { action(); })},
                common::line_icon(icon, 14), span({}, text));
}

}  // namespace

ui::Element VolumePopover(const state::AppState& s) {
  const auto at = s->overlays.volume_popover.get();
  const std::string uid = at ? at->user_id : std::string();
  // Both callbacks are made before the early return for a closed card, so the hooks run in the
  // same number and order on each render, open or closed. That is also why uid falls back to an
  // empty string above.
  auto close = ui::use_callback([s] { s->overlays.close_volume(); });
  auto on_mute = ui::use_callback([s, uid](bool muted) { engine_control::set_user_muted(s, uid, muted); });
  if (!at) return ui::none();

  // A user who is not in online_users leaves member null: the card still opens, under "Unknown
  // user" and without a voice channel, which hides the disconnect button.
  const auto& users = s->members.online_users.read();
  const auto found = std::ranges::find(users, uid, &models::OnlineUser::id);
  const models::OnlineUser* member = found == users.end() ? nullptr : &*found;
  const std::string name = member ? member->username : "Unknown user";
  const std::optional<std::string> member_channel = member ? member->voice_channel_id : std::nullopt;

  const MemberStream streams = member_stream(s, uid, member_channel);
  const bool can_watch = streams.video_producer && streams.same_channel;
  // The check on the left guards the dereference, since a member without a video stream has no
  // producer id to look up.
  const bool watching = streams.video_producer && s->streams.viewers.read().contains(*streams.video_producer);
  const bool can_move = s->members.holds(models::Permission::MoveMembers);
  const models::UserAudioPref stored = s->voice.user_audio(uid);
  // True only while a listen session exists and this member hosts it; listening to another host
  // still offers "Tune In" here.
  const bool listening = [&] {
    const auto& session = s->streams.listen_session.read();
    return session && session->host_id == uid;
  }();
  const auto panel_producer = streams.panel_producer();
  const std::int32_t percent = common::slider::volume_percent(stored.volume);

  // The producer's empty fallback is not sent from here: the button exists only when can_watch
  // holds, which needs a producer. The same closure serves both labels because the engine call
  // toggles.
  auto watch = [s, close, uid, name, channel = member_channel.value_or(""),
                producer = streams.video_producer.value_or("")] {
    engine_control::toggle_watch_stream(s, channel, uid, name, producer);
    close();
  };
  auto listen = [s, close, uid] {
    engine_control::toggle_listening(s, uid);
    close();
  };
  auto disconnect = [s, close, uid] {
    s->server.send_ws(nlohmann::json{{"action", "kick_voice"}, {"user_id", uid}});
    close();
  };

  ui::Element main = div(
      {cls("volume-popover-main")}, div({cls("user-popover-name"), common::isolated_name()}, name),
      can_watch ? (watching ? item("eye-off", "Stop Watching", watch) : item("eye", "Watch Stream", watch))
                : ui::none(),
      streams.party_producer && streams.same_channel
          ? (listening ? item("circle-stop", "Stop Listening", listen)
                       : item("headphones", "Tune In", listen))
          : ui::none(),
      div({cls("volume-row")}, common::line_icon("speaker", 15),
          input({type("range"), attr("min", "0"), attr("max", "200"), attr("step", "5"),
                 disabled(stored.muted), value(std::to_string(percent)),
                 style(common::slider::fill_style(static_cast<float>(percent), 0.0f, 200.0f)),
                 on_input([s, uid](ui::Event& e) {
                   // Input that does not parse leaves the volume as it was. A parsed gain is held
                   // to 0 to 2, so 2.5 would be set as 2.0.
                   float gain = 0;
                   if (!common::slider::parse_volume_input(e.value(), gain)) return;
                   engine_control::set_user_volume(s, uid, std::clamp(gain, 0.0f, kMaxGain));
                 })}),
          span({cls("volume-value")}, fmt::format("{}%", percent))),
      label({cls("perm-row")},
            ui::component(common::Switch, common::SwitchProps{stored.muted, false, on_mute}),
            common::line_icon("speaker-off", 14), span({}, "Mute locally")),
      member_channel && can_move ? item("user-x", "Disconnect from Voice", disconnect, "context-item danger")
                                 : ui::none());

  // The backdrop comes before the card, and both close through the same callback. The panel is
  // keyed by its producer id, so a different stream gets a fresh panel and does not inherit the
  // state of the last one.
  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls(panel_producer ? "user-popover volume-popover has-stream" : "user-popover volume-popover"),
           style(fmt::format("left: {}px; top: {}px;", at->x, at->y)), common::escape_closes(close)},
          std::move(main),
          panel_producer ? ui::component(StreamPanel, streams.panel_props(s, *panel_producer, name))
                               .with_key(*panel_producer)
                         : ui::none()));
}

}  // namespace kestrune::components::voice
