/*
 * Shows the open channel's pinned messages in a panel behind a header button, and sends pin and
 * unpin requests. While the panel is open, an effect loads the list again whenever the pins
 * version, channel, server or login changes, and the render draws whatever the `pins` signal
 * holds. Loads carry a generation number so that only the newest one may write. set_pinned does
 * not touch the list itself: the panel changes once pins_version does.
 */
#include "components/markup/pins_panel.hpp"

#include <variant>

#include "api/client.hpp"
#include "api/failure_notice.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/time_format.hpp"
#include "components/markup/rich_text.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {

const base::log::Logger pins_logger("markup");

// Absent: nothing loaded since the last toggle; else the list or why it failed.
using Pins = std::optional<std::variant<std::vector<models::Message>, std::string>>;

// The parameters are values because the task runs on after the effect that spawned it has
// returned. `generation` is this load's own number and `latest` the newest one handed out.
rt::Task<void> load_pins(api::Api api, std::string channel_id, ui::Signal<Pins> pins,
                         ui::Signal<std::uint64_t> latest, std::uint64_t generation) {
  auto answer = co_await api.list_pins(channel_id);
  // Only the newest load writes: an older, slower answer never overwrites it.
  if (latest.peek() != generation) co_return;
  if (answer) {
    // An empty list is still a value, so the panel can tell "nothing pinned" from "not loaded
    // yet".
    pins.set(Pins(std::move(*answer)));
  } else {
    // The log gets the bare error; the panel shows the worded notice in place of the list.
    pins_logger.warn("pins: {}", answer.error().message());
    pins.set(Pins(api::failure_notice("Couldn't load pins", answer.error())));
  }
}

rt::Task<void> send_pin(api::Api api, std::string channel_id, std::string message_id, bool pinned,
                        state::AppState state) {
  // The ids can be moved away as nothing below needs them; `pinned` is read again to word the
  // notice.
  auto done = co_await api.set_pinned(std::move(channel_id), std::move(message_id), pinned);
  if (done) co_return;
  pins_logger.warn("pins: {}", done.error().message());
  state->desktop.show_notice(
      api::failure_notice(pinned ? "Couldn't pin the message" : "Couldn't unpin the message", done.error()));
}

}  // namespace

void set_pinned(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                bool pinned) {
  // peek, because this is a single action and must not subscribe a render or effect that calls it.
  const auto address = state->server.active_server.peek();
  const auto auth = state->server.auth_for(address.value_or(""));
  if (!address || !auth) return;
  // The request outlives the menu or panel that asked for it.
  ui::spawn_root(send_pin(api::Api{*address, auth->token}, channel_id, message_id, pinned, state));
}

ui::Element PinsButton(const PinsButtonProps& p) {
  auto open = ui::use_signal(false);
  auto pins = ui::use_signal(Pins());
  // Number of the newest load started. It is kept in a signal to survive renders and read only
  // through peek, so raising it does not run the effect again.
  auto latest = ui::use_signal(std::uint64_t{0});
  const auto state = p.state;
  const auto& st = *state;
  auto close = ui::use_callback([open] { open.set(false); });

  // The value of pins_version is not used; reading it subscribes the effect, so a new version
  // reloads an open panel.
  ui::use_effect([state, open, pins, latest] {
    (void)state->chat.pins_version.get();
    // Read before the early return, so the channel is tracked while the panel is closed too.
    const auto channel = state->chat.active_channel.get();
    // A closed panel loads nothing. The read also subscribes, so opening the panel runs the effect
    // and starts the load.
    if (!open.get()) return;
    const auto address = state->server.active_server.get();
    const auto auth = state->server.current_auth();
    if (!channel || !address || !auth) return;
    // With `latest` at 3 this load becomes 4; if load 3 answers afterwards, it finds 4 and drops
    // its result. The signal is set before the spawn so that the new task finds its own number
    // there.
    const std::uint64_t generation = latest.peek() + 1;
    latest.set(generation);
    ui::spawn(load_pins(api::Api{*address, auth->token}, *channel, pins, latest, generation));
  });

  const bool is_open = open.get();
  auto toggle = [open, pins](ui::Event&) {
    // Cleared first, so a reopened panel starts with "Loading…" and not with the list or error of
    // last time.
    pins.set(std::nullopt);
    open.set(!open.peek());
  };
  ui::Element panel = ui::none();
  if (is_open) {
    const bool can_unpin = st.members.holds(models::Permission::PinMessages);
    const auto members = st.members.names();
    const auto auth = st.server.current_auth();
    // Empty when there is no login.
    const std::string my_id = auth ? auth->user_id : "";
    const auto [server, names] = st.emoji_ctx();
    const EmojiCtx emoji{server, *names};
    const auto loaded = pins.get();
    ui::Element content = ui::none();
    // Three cases in a fixed order: absent, failed, loaded. The std::get further down cannot throw
    // because the string alternative has been ruled out by then.
    if (!loaded) {
      content = ui::html::p({cls("empty-hint")}, "Loading…");
    } else if (const auto* failed = std::get_if<std::string>(&*loaded)) {
      content = ui::html::p({cls("settings-hint keybind-warning")}, *failed);
    } else {
      const auto& list = std::get<std::vector<models::Message>>(*loaded);
      if (list.empty()) {
        content = ui::html::p({cls("empty-hint")}, "Nothing is pinned in this channel yet.");
      } else {
        std::vector<ui::Element> rows;
        for (const auto& m : list) {
          const MarkupCtx ctx{*members, my_id, emoji, m.mentions_everyone};
          auto text = render_message_text(m.content, &ctx);
          // True for text that is empty or only spaces, tabs and line breaks. Such a row would
          // look empty, so the attachment name or sticker stands in for the text; a message with
          // words shows neither.
          const bool blank = m.content.find_first_not_of(" \t\r\n") == std::string::npos;
          rows.push_back(
              div({cls("search-result"), on_click([open, on_jump = p.on_jump, id = m.id](ui::Event&) {
                     // The id is captured by value: `m` lives in this render's copy of the list,
                     // which is gone by the time of the click.
                     open.set(false);
                     on_jump(id);
                   })},
                  div({cls("search-result-meta")},
                      span({cls("message-author"), common::isolated_name()}, m.author_name),
                      span({cls("message-time")}, common::format_full_time(m.created_at, p.clock_24h)),
                      ui::when(can_unpin,
                               [&] {
                                 // The message's own channel is captured, so the request does not
                                 // depend on which channel is active when the button is clicked.
                                 return button(
                                     {cls("icon-btn pin-remove"), title("Unpin"),
                                      on_click([state, channel = m.channel_id, id = m.id](ui::Event& e) {
                                        // Without this the row's handler would run as well,
                                        // closing the panel and jumping to the message being
                                        // unpinned.
                                        e.stop_propagation();
                                        set_pinned(state, channel, id, false);
                                      })},
                                     common::line_icon("pin-off", 14));
                               })),
                  div({cls("search-result-text")}, text ? std::move(*text) : ui::none(),
                      ui::when(blank && m.attachment_name.has_value(),
                               [&] {
                                 return span("📎 " +
                                             base::outside_name::isolated(m.attachment_name.value_or("")));
                               }),
                      ui::when(blank && m.sticker.has_value(),
                               [&] {
                                 // A sticker that comes without a name reads "Sticker: deleted".
                                 return span("Sticker: " +
                                             (m.sticker && m.sticker->name
                                                  ? base::outside_name::isolated(*m.sticker->name)
                                                  : std::string("deleted")));
                               })))
                  .with_key(m.id));
        }
        content = ui::fragment(std::move(rows));
      }
    }
    panel = ui::fragment(
        ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{state, close, true}),
        div({cls("search-panel")},
            div({cls("search-panel-header")}, span({cls("search-panel-title")}, "Pinned messages"),
                button({cls("close-btn"), on_click([open](ui::Event&) { open.set(false); })},
                       common::line_icon("x", 16))),
            div({cls("search-results")}, std::move(content))));
  }
  // The button is drawn whether the panel is open or not; a closed panel is an empty element
  // beside it.
  return ui::fragment(button({cls(is_open ? "icon-btn header-btn active" : "icon-btn header-btn"),
                              title("Pinned messages"), on_click(toggle)},
                             common::line_icon("pin", 16)),
                      std::move(panel));
}

}  // namespace kestrune::components::markup
