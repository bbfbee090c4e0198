/*
 * Renders the voice status card: the connected card while a voice channel is set, the reconnecting
 * card while a rejoin is pending, and nothing otherwise. `VoiceStatusCard` owns the open flags of
 * the panels and hands them, with matching close callbacks, to `connected_card`, whose buttons
 * toggle them and whose tree mounts a panel while its flag is set. Everything else shown is read
 * from the shared state at each render, and the buttons that stop a share or leave the call pass
 * that on to `engine_control`.
 */
#include "components/voice/voice_status_card.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/screenshare/screen_share_popover.hpp"
#include "components/voice/connection_popover.hpp"
#include "components/voice/share_live_line.hpp"
#include "components/voice/soundboard_panel.hpp"
#include "components/voice/stream_title_form.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

// The worst of the three figures decides, so a short ping does not hide loss in one direction. A
// figure not measured yet is passed on as empty, and `ping_grade` or `loss_grade` decides what
// that counts as.
Grade call_grade(std::optional<std::uint32_t> ping_ms, std::optional<float> send_loss,
                 std::optional<float> recv_loss) {
  return worst(ping_grade(ping_ms), worst(loss_grade(send_loss), loss_grade(recv_loss)));
}

namespace {

// The card's panels; they stay as they are across the end of a call, so a
// panel open when a call ended is open again at the next one.
struct CardPanels {
  ui::Signal<bool> soundboard;
  ui::Signal<bool> share_picker;
  ui::Signal<bool> title_form;
  ui::Signal<bool> conn_details;
};

// Reads the flag with `get` for the render but with `peek` at the click, so each click flips the
// value of that moment and not the one drawn. The panel's close callback clears the same flag,
// which also takes the "active" class off the button.
ui::Element card_toggle_button(const std::string& classes, ui::Signal<bool> flag, ui::Element icon,
                               const char* label) {
  return button({cls(flag.get() ? classes + " active" : classes),
                 on_click([flag](ui::Event&) { flag.set(!flag.peek()); })},
                std::move(icon), span(label));
}

// The place line of the reconnecting card.
ui::Element voice_place(const std::string& channel, const std::string& server, const char* dot_words) {
  // `dot_words` goes into the class attribute as it is, so "poor reconnecting" puts two classes on
  // the dot. An empty server name drops the separator along with the name.
  return span(
      {cls("voice-status-name"), common::cleaned_text(), title(fmt::format("{} / {}", channel, server))},
      span({cls(fmt::format("voice-status-dot {}", dot_words))}),
      span({cls("voice-status-channel"), common::isolated_name()}, channel),
      server.empty() ? ui::none()
                     : fragment(span({cls("voice-status-sep")}, "/"),
                                span({cls("voice-status-server-inline"), common::isolated_name()}, server)));
}

// The names come from the stored resume, not from the channel list, which may belong to another
// server. No panel is mounted here, even if its flag is still set, and the button gives up the
// pending rejoin where the connected card's would leave a call.
ui::Element reconnecting_card(const state::AppState& s,
                              const ::kestrune::state::voice_resume::VoiceResume& pending) {
  return div({cls("voice-status-card")},
             div({cls("voice-status-row")},
                 div({cls("voice-status-info")},
                     div({cls("voice-status-text")},
                         voice_place(pending.channel_name, pending.server_name, "poor reconnecting"),
                         span({cls("voice-status-server")}, "Reconnecting…"))),
                 div({cls("voice-status-actions")},
                     button({cls("icon-btn danger"), title("Don't rejoin"),
                             on_click([s](ui::Event&) { s->voice.drop_voice_resume(); })},
                            common::line_icon("phone-off", 16)))));
}

// The channel and server names of the call: from the open server's lists
// when the call is there, else as stored when it was joined.
std::pair<std::string, std::string> call_place(const state::AppStateRecord& s, bool on_open_server,
                                               const std::string& channel_id) {
  // The open server's channel list says nothing about a call on another server, so the names
  // stored at joining are used then.
  if (!on_open_server) return {s.voice.voice_channel_name.get(), s.voice.voice_server_name.get()};
  const auto& channels = s.chat.channels.read();
  const auto found = std::ranges::find(channels, channel_id, &models::Channel::id);
  // A call whose channel is not in the list still gets a label, "Voice".
  return {found != channels.end() ? found->name : std::string("Voice"), s.server.server_name.get()};
}

// `VoiceStatusCard` fills this struct by position and the fields share one type, so a changed
// order here without the same change there would compile and close the wrong panel.
struct CardCallbacks {
  ui::Callback<> close_soundboard;
  ui::Callback<> close_share_picker;
  ui::Callback<> close_title_form;
  ui::Callback<> close_conn_details;
};

ui::Element connected_card(const state::AppState& s, const std::string& channel_id, const CardPanels& panels,
                           const CardCallbacks& closes) {
  const bool on_open_server = s->viewing_voice_server();
  const auto [channel, server] = call_place(*s, on_open_server, channel_id);
  const auto address = s->voice.voice_server.get();
  // Asked for the address of the call's server, which need not be the open one.
  const auto ping = s->server.ping_ms(address.value_or(""));
  // Both stay empty until the call has network statistics, and `call_grade` then gets them as
  // missing and not as zero loss.
  std::optional<float> send_loss;
  std::optional<float> recv_loss;
  if (const auto& stats = s->voice.voice_net_stats.read()) {
    send_loss = stats->send_loss;
    recv_loss = stats->recv_loss;
  }
  const Grade grade = call_grade(ping, send_loss, recv_loss);
  const std::string ping_text = ping ? fmt::format("Ping: {} ms — click for connection details", *ping)
                                     : std::string("Measuring ping… — click for connection details");
  // Decides three things below: which buttons are drawn, whether the live line shows, and whether
  // the title form may be mounted.
  const bool sharing = s->streams.own_share_producer.get().has_value();

  ui::Element server_el = ui::none();
  // With no server name, neither the separator nor the link is drawn and the channel stands alone.
  if (!server.empty()) {
    ui::Element name =
        on_open_server
            ? span({cls("voice-status-server-inline"), common::isolated_name(), title(ping_text)}, server)
            : span({cls("voice-status-server-inline link"), common::isolated_name(),
                    title("Go to this server"), on_click([s](ui::Event& e) {
                      // Opens the call's server; the connection details stay as
                      // they are.
                      e.stop_propagation();
                      // Looked up at the click, so it opens the server the call is on by then; if
                      // there is none any more, the click does nothing. `joined` is a local copy,
                      // so moving from it leaves the stored address intact.
                      if (auto joined = s->voice.voice_server.peek()) s->server.open(std::move(*joined));
                    })},
                   server);
    server_el = fragment(span({cls("voice-status-sep")}, "/"), std::move(name));
  }

  const auto details = panels.conn_details;
  // While sharing, a stop button and a toggle for the title form replace "Go Live". A listen party
  // changes only the wording, since both kinds end through `stop_screen_share`. The picker's flag
  // is left alone here.
  ui::Element share_buttons =
      sharing
          ? fragment(button({cls("voice-card-btn stop"),
                             on_click([s](ui::Event&) { engine_control::stop_screen_share(s); })},
                            common::line_icon("monitor-stop", 16),
                            span(s->streams.own_share_party.get() ? "End Party" : "Stop Stream")),
                     button({cls(panels.title_form.get() ? "voice-card-btn icon-only active"
                                                         : "voice-card-btn icon-only"),
                             title("Stream title"),
                             on_click([flag = panels.title_form](ui::Event&) { flag.set(!flag.peek()); })},
                            common::line_icon("pen", 15)))
          : card_toggle_button("voice-card-btn", panels.share_picker, common::line_icon("monitor-up", 16),
                               "Go Live");

  // The panels hang below the rows and exist only while their flag is set. The title form also
  // needs a running share: when the share ends it disappears with its flag still set, so it is
  // back at the next share unless it was closed before.
  return div({cls("voice-status-card")},
             div({cls("voice-status-row")},
                 div({cls("voice-status-info")},
                     div({cls("voice-status-text")},
                         div({cls("voice-status-line"), title(ping_text),
                              on_click([details](ui::Event&) { details.set(!details.peek()); })},
                             span({cls("voice-status-name")},
                                  span({cls(fmt::format("voice-status-dot {}", grade_word(grade)))}),
                                  span({cls("voice-status-channel"), common::isolated_name()}, channel),
                                  std::move(server_el))),
                         sharing ? ui::component(ShareLiveLine, s) : ui::none())),
                 div({cls("voice-status-actions")},
                     button({cls("icon-btn danger"), title("Disconnect"),
                             on_click([s](ui::Event&) { engine_control::leave_voice(s); })},
                            common::line_icon("phone-off", 16)))),
             div({cls("voice-card-buttons")},
                 card_toggle_button("voice-card-btn", panels.soundboard, common::line_icon("music", 16),
                                    "Soundboard"),
                 std::move(share_buttons)),
             details.get() ? ui::component(VoiceConnectionPopover,
                                           VoiceConnectionPopoverProps{s, channel, closes.close_conn_details})
                           : ui::none(),
             panels.soundboard.get()
                 ? ui::component(SoundboardPanel, SoundboardPanelProps{s, closes.close_soundboard})
                 : ui::none(),
             sharing && panels.title_form.get()
                 ? ui::component(StreamTitleForm, StreamTitleFormProps{s, closes.close_title_form})
                 : ui::none(),
             // The picker stays while a share starts from it, until it closes itself.
             panels.share_picker.get() ? ui::component(screenshare::ScreenSharePopover,
                                                       screenshare::ScreenSharePopoverProps{
                                                           channel_id, s, closes.close_share_picker})
                                       : ui::none());
}

}  // namespace

// All hooks run before the first return, so their number and order are the same whichever card is
// drawn. That is also why the flags outlive `connected_card`.
ui::Element VoiceStatusCard(const state::AppState& state) {
  const CardPanels panels{ui::use_signal(false), ui::use_signal(false), ui::use_signal(false),
                          ui::use_signal(false)};
  // In the field order of `CardCallbacks`. Each one sets its flag to false and does not toggle it,
  // so a panel that reports its closing twice stays closed.
  const CardCallbacks closes{
      ui::use_callback([flag = panels.soundboard] { flag.set(false); }),
      ui::use_callback([flag = panels.share_picker] { flag.set(false); }),
      ui::use_callback([flag = panels.title_form] { flag.set(false); }),
      ui::use_callback([flag = panels.conn_details] { flag.set(false); }),
  };
  // A channel wins over a pending rejoin: with both set, the connected card shows.
  if (const auto channel = state->voice.voice_channel.get())
    return connected_card(state, *channel, panels, closes);
  if (const auto& pending = state->voice.voice_resume.read()) return reconnecting_card(state, *pending);
  return ui::none();
}

}  // namespace kestrune::components::voice
