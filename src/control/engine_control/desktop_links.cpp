/*
 * Connects the notification, update and stream deck code of the desktop layer to the application
 * state. Notices collect the current preferences and presence on each call and go out through the
 * engines' notice object. The updater and the stream deck instead receive sets of callbacks that
 * read or change the state whenever they are invoked. Those callbacks capture the state handle by
 * value, because they are used after the function that built them has returned. The two
 * long-running loops are started as interface tasks.
 */
#include "engine_control/desktop_links.hpp"

#include <utility>

#include "api/client.hpp"
#include "base/config_dir.hpp"
#include "base/log.hpp"
#include "desktop/update_check.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control::notify {

namespace {

// The values are matched by position, so their order must follow the declaration of Conditions.
// They are read anew for each notice, so a changed preference or window focus counts from the next
// one.
desktop::notify::Conditions conditions(const state::AppState& state) {
  const auto& settings = state->prefs.notification_settings.peek();
  return desktop::notify::Conditions{settings.desktop_enabled,
                                     settings.desktop_dms,
                                     settings.desktop_channel_messages,
                                     settings.desktop_mentions,
                                     settings.desktop_preview,
                                     state->desktop.window_focused.peek(),
                                     state->presence.manual_status.peek()};
}

desktop::notify::MessageKind message_kind(int kind) {
  using desktop::notify::MessageKind;
  // 0 is a direct message and 1 a channel message; every other number, such as 2 or -1, is treated
  // as a mention.
  return kind == 0 ? MessageKind::Dm : kind == 1 ? MessageKind::Channel : MessageKind::Mention;
}

}  // namespace

// Builds its conditions and kind with the same helpers as message(), so both judge a message by
// the same inputs.
bool message_shows(const state::AppState& state, int kind) {
  return desktop::notify::message_shows(conditions(state), message_kind(kind));
}

void message(const state::AppState& state, int kind, desktop::notify::NotifyTarget target, std::string sender,
             std::string title, std::optional<std::string> body) {
  std::optional<std::string> context;
  // An empty title is passed on as no context at all, not as an empty string.
  if (!title.empty()) context = std::move(title);
  const auto k = message_kind(kind);
  desktop::notify::message(engines(state).notices, conditions(state), k, std::move(target), sender, context,
                           body);
}

void file_transfer(const state::AppState& state, std::string title, std::string_view body) {
  desktop::notify::file_transfer(engines(state).notices, conditions(state), std::move(title), body);
}

// Hands over the window focus alone, without the notification preferences or the manual status
// that the other notices pass along.
void sign_in_request(const state::AppState& state, std::string_view device) {
  desktop::notify::sign_in_request(engines(state).notices, state->desktop.window_focused.peek(), device);
}

void withdraw(const state::AppState& state, const desktop::notify::NotifyTarget& target) {
  desktop::notify::dismiss(engines(state).notices, target);
}

}  // namespace kestrune::engine_control::notify

namespace kestrune::engine_control::updater {

namespace {

const base::log::Logger updates_log("settings");

}  // namespace

void start(const state::AppState& state, rt::WatchReceiver<std::uint64_t> wakes,
           desktop::updater::Settings settings) {
  using models::updater::CheckStatus;
  using models::updater::UpdateState;
  // The callbacks are positional: read the update state, write it, clear the dismissed flag, write
  // the check status. The lambdas that store a value take it by value and move it into the signal.
  desktop::updater::Link link{
      [state] { return state->desktop.update_state.peek(); },
      [state](UpdateState s) { state->desktop.update_state.set(std::move(s)); },
      [state] { state->desktop.update_dismissed.set(false); },
      [state](CheckStatus s) { state->desktop.update_check_status.set(std::move(s)); }};
  // make_loop may return nothing, in which case no task is started.
  if (auto loop = desktop::updater::make_loop(std::move(link), std::move(wakes), std::move(settings)))
    ui::spawn_root(std::move(*loop));
}

void check_now() { desktop::updater::request_check(); }

void restart(const state::AppState& state, const std::string& program_path) {
  // Whatever comes back is handled as an error text. It is logged before it is shown because
  // show_notice takes the string by move.
  auto error = desktop::updater::restart(program_path, engines(state).restart_exit);
  updates_log.warn("updates: {}", error);
  state->desktop.show_notice(std::move(error));
}

}  // namespace kestrune::engine_control::updater

namespace kestrune::engine_control::streamdeck {

namespace {

// The result is inverted compared with a usual optional: nullopt means the clip was played, a
// string is the reason it was not. Both parameters are values, as the task may run on after the
// callback that created it has returned.
rt::Task<std::optional<std::string>> play_clip(state::AppState state, std::string clip_id) {
  const auto address = state->server.active_server.peek();
  const auto auth = state->server.current_auth();
  // Address and login are looked up on each press and a client is built for that one request, so a
  // press after a server switch goes to the newly active server.
  if (!address || !auth) co_return std::string("not connected to a server");
  api::Api api = api::Api::create(*address);
  api.token = auth->token;
  // The id goes into the path as one percent-encoded segment (api::Api does that).
  auto played = co_await api.play_soundboard_clip(std::move(clip_id));
  if (played) co_return std::nullopt;
  co_return played.error().message();
}

}  // namespace

// Positional again: three readers, two toggles and the clip action. The readers look into the
// state when called, so the link does not hold a snapshot from the time of setup.
desktop::streamdeck::Link state_link(const state::AppState& state) {
  return desktop::streamdeck::Link{[state] { return state->voice.self_muted.peek(); },
                                   [state] { return state->voice.self_deafened.peek(); },
                                   [state] { return state->voice.soundboard_clips.peek(); },
                                   [state] { engine_control::toggle_mute(state); },
                                   [state] { engine_control::toggle_deafen(state); },
                                   [state](std::string id) { return play_clip(state, std::move(id)); }};
}

void setup(const state::AppState& state, std::uint16_t port) {
  desktop::streamdeck::Options options;
  options.port = port;
  options.config_dir = base::config_dir();
  // The options and the link are handed over as temporaries or by move, so the running task does
  // not depend on this function's locals.
  ui::spawn(desktop::streamdeck::run(state_link(state), std::move(options)));
}

}  // namespace kestrune::engine_control::streamdeck
