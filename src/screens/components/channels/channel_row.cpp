/*
 * Builds one row of the channel list: a button with icon, name and badges, then the members of a
 * voice channel below it. What the row shows comes from the PanelView snapshot and from the
 * signals in PanelValues; the handlers read those signals with peek when an event arrives and
 * write the new drag, drop or menu state back. Two kinds of drag meet here: the outer div takes a
 * dropped voice member, while the inner button takes a dropped channel and hands it to
 * apply_reorder. A plain click goes to open_text_channel or join_voice_channel, depending on the
 * channel's kind.
 */
#include "components/channels/panel_parts.hpp"
#include "components/channels/reorder.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

namespace {

// Any kind other than voice and video falls through to the hash icon, so a kind not listed here
// still gets one. The views point at string literals and stay valid after the call.
std::string_view kind_icon(const std::string& kind) {
  if (kind == "voice") return "speaker";
  if (kind == "video") return "video";
  return "hash";
}

// A text channel's click: open it, remember it for the saved server, and show
// its chat over a docked stream.
void open_text_channel(const state::AppState& state, const std::string& id) { state->open_text_channel(id); }

// A voice channel's click: nothing when already there; otherwise leave the
// voice channel the user is in and join this one.
void join_voice_channel(const state::AppState& state, const std::string& id, const std::string& name) {
  const auto& s = *state;
  // Held as a copy, so leave_voice can change the signal without touching the value tested here.
  // An empty optional compares unequal to every id, so the first join passes the check below.
  const auto current = s.voice.voice_channel.peek();
  if (current == id) return;
  if (current) engine_control::leave_voice(state);
  engine_control::join_voice(state, s.server.active_server.peek().value_or(""), s.server.server_name.peek(),
                             id, name, false);
}

}  // namespace

ui::Element channel_row(const PanelView& view, const models::Channel& channel) {
  const PanelValues& v = view.v;
  const auto& s = *view.state;
  const std::string id = channel.id;
  // Just "voice" takes the voice path. A "video" channel has its own icon but is otherwise handled
  // like a text channel, click included.
  const bool voice = channel.kind == "voice";
  // Voice rows are matched against the joined channel and other rows against the open one, so a
  // voice row and a text row can be active at the same time.
  const bool active = voice ? view.voice_channel == id : view.active_channel == id;
  const bool dragging = v.dragging_channel.get() == id;
  const auto drop = v.channel_drop.get();

  std::uint32_t mentions = 0;
  bool in_unread = false;
  // The active row and voice rows skip the lookup and keep zero mentions, so they carry neither
  // badge nor unread class. Elsewhere a mention alone is enough to make the row unread.
  if (!voice && !active) {
    const auto& counts = view.channel_mentions;
    if (auto found = counts.find(id); found != counts.end()) mentions = found->second;
    in_unread = view.unread_channels.contains(id);
  }
  const bool unread = mentions != 0 || in_unread;
  const bool muted = !voice && s.chat.channel_notify_level(id) == models::ChannelNotifyLevel::muted;

  std::string row_class = "channel-btn";
  if (!voice) row_class += " channel-text";
  if (active) row_class += " active";
  if (dragging) row_class += " dragging";
  // The drop target is shared by the whole panel; the id test keeps the marker on the one row it
  // names.
  if (drop && drop->id == id) {
    if (drop->kind == DropTarget::Kind::Above) row_class += " drag-over-top";
    if (drop->kind == DropTarget::Kind::Below) row_class += " drag-over-bottom";
  }
  if (unread) row_class += " unread";
  if (muted) row_class += " channel-muted";

  const auto member_drag = v.member_drag.get();
  // The mark needs a voice row under the pointer and a member who comes from another channel:
  // dragging someone from A over A marks nothing, over B it marks B.
  const bool member_drop_mark =
      voice && v.member_drop.get() == id && member_drag && member_drag->source_channel != id;

  std::optional<rt::Instant> since;
  if (auto found = view.voice_active_since.find(id); found != view.voice_active_since.end())
    since = found->second;

  // The joined channel until its call is up, or the channel of a join that
  // waits for the server's connection.
  bool connecting = false;
  if (voice && active) {
    connecting = s.voice.voice_connecting.get();
  } else if (voice && !view.voice_channel) {
    // The address is compared as well as the channel id, so a join pending on one server shows no
    // spinner while another server is open.
    const auto& pending = s.voice.voice_resume.get();
    connecting = pending && pending->channel_id == id && s.server.active_server.get() == pending->address;
  }

  std::vector<ui::Element> members;
  // Stays empty for other kinds and for a voice channel without listed members; the row then ends
  // after the button.
  if (voice) {
    if (const auto found = view.voice_members.find(id); found != view.voice_members.end()) {
      members.reserve(found->second.size());
      for (const auto& m : found->second) members.push_back(voice_member_row(view, channel, m));
    }
  }

  const bool manage = view.can_manage_channels;
  const auto state = view.state;
  const std::string name = channel.name;
  return div(
      {cls(member_drop_mark ? "member-drop-target" : ""), on_mousemove([v, id, voice](ui::Event&) {
         // Mouse moves arrive in quick succession, so the signal is written when the target
         // changes and not on each event.
         if (voice && v.member_drag.peek() && v.member_drop.peek() != id) v.member_drop.set(id);
       }),
       on_mouseleave([v, id](ui::Event&) {
         // Clears the target if it still names this row. When another row has already claimed it,
         // that newer value stays.
         if (v.member_drop.peek() == id) v.member_drop.set(std::nullopt);
       }),
       release_listener(view.dragging, on_mouseup([state, v, id, voice](ui::Event& e) {
                          // The press ends with the button's release even if no drag came of it.
                          // Without a drag the handler returns before stop_propagation, so the
                          // event goes on to the ancestors.
                          if (v.member_press.peek()) v.member_press.set(std::nullopt);
                          const auto drag = v.member_drag.peek();
                          if (!drag) return;
                          v.member_drag.set(std::nullopt);
                          e.stop_propagation();
                          v.member_drop.set(std::nullopt);
                          // The drag state is already cleared at this point, so a drop on a text
                          // row or on the member's own channel ends the drag and sends nothing.
                          if (voice && drag->source_channel != id)
                            state->server.send_ws(
                                {{"action", "move_voice"}, {"channel_id", id}, {"user_id", drag->user_id}});
                        }))},
      button(
          {cls(row_class), on_contextmenu([v, id, manage, voice](ui::Event& e) {
             // For a voice channel context_menu offers management items alone, so users without
             // that right get no menu here. Text rows open it for everyone because of the
             // notification levels.
             if (!manage && voice) return;
             e.stop_propagation();
             e.prevent_default();
             v.context_menu.set(
                 ContextMenu{CtxTarget{CtxTarget::Kind::Channel, id}, e.client_x(), e.client_y()});
           }),
           on_mousedown([v, id, manage](ui::Event& e) {
             // Button 0 is the primary one. This records where the press began; it does not start
             // a drag, so dragging_channel stays as it is.
             if (!manage || e.button() != 0) return;
             v.channel_press.set(Anchored{id, e.client_x(), e.client_y()});
           }),
           on_mousemove([v, id](ui::Event& e) {
             const auto& dragged = v.dragging_channel.peek();
             // Moving over the dragged row itself keeps the last target instead of making the row
             // a target for itself.
             if (!dragged || *dragged == id) return;
             e.stop_propagation();
             // The upper part of the row means "insert before": an element_y of 14 gives Above, 15
             // gives Below.
             v.channel_drop.set(
                 DropTarget{e.element_y() < 15 ? DropTarget::Kind::Above : DropTarget::Kind::Below, id});
           }),
           release_listener(
               view.dragging, on_mouseup([state, v, id](ui::Event& e) {
                 v.channel_press.set(std::nullopt);
                 const auto dragged = v.dragging_channel.peek();
                 if (!dragged) return;
                 v.dragging_channel.set(std::nullopt);
                 e.stop_propagation();
                 // Copied out before the signal is cleared, since apply_reorder needs the value
                 // below.
                 const auto drop = v.channel_drop.peek();
                 v.channel_drop.set(std::nullopt);
                 if (*dragged == id) return;
                 // A release without a recorded target counts as a drop below this row.
                 apply_reorder(state, *dragged, drop.value_or(DropTarget{DropTarget::Kind::Below, id}));
               })),
           on_click([state, id, name, voice](ui::Event&) {
             if (voice)
               join_voice_channel(state, id, name);
             else
               open_text_channel(state, id);
           })},
          span({cls("channel-icon")}, common::line_icon(kind_icon(channel.kind), 15)),
          span({cls("channel-name"), common::isolated_name()}, common::shown_name(channel.name)),
          ui::when(channel.private_,
                   [] {
                     return span({cls("channel-private-icon"), title("Private channel")},
                                 common::line_icon("lock", 12));
                   }),
          ui::when(since.has_value(),
                   [&] {
                     // The key is built from the start time, so a different start gives a
                     // different key and a fresh timer instead of one that keeps its old start.
                     return ui::component(VoiceTimer, VoiceTimerProps{*since})
                         .with_key(std::to_string(since->time_since_epoch().count()));
                   }),
          ui::when(
              muted,
              [] {
                return span({cls("channel-muted-icon"), title("Muted")}, common::line_icon("bell-off", 12));
              }),
          mentions != 0 ? span({cls("mention-badge"), title("Unread mentions")}, std::to_string(mentions))
          : in_unread   ? span({cls("unread-dot")})
                        : ui::none()),
      ui::when(connecting,
               [] {
                 return div({cls("voice-connecting")}, span({cls("voice-connecting-spinner")}),
                            "Connecting…");
               }),
      std::move(members));
}

}  // namespace kestrune::components::channels
