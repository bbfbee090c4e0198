#include "engine_control/own_share.hpp"

#include <utility>
#include <variant>

#include "api/install_id.hpp"
#include "base/log.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::engine_control {

namespace {

namespace send = screenshare::send;

const base::log::Logger share_log("screenshare");

Result<void> start_thread(const state::AppState& state, send::SendInputs inputs) {
  Engines& own = engines(state);
  if (own.starters.share) return own.starters.share(std::move(inputs));
  return send::spawn_screenshare_send(own.sessions.shares, std::move(inputs));
}

// The share `session_id` is over: its inbox goes, and the state forgets it
// unless a newer share has taken its place.
void share_ended(const state::AppState& state, const std::string& session_id) {
  unregister_media_session(state, session_id);
  if (state->streams.own_share_producer.peek() != session_id) return;
  state->streams.own_share_producer.set(std::nullopt);
  own_share(state).stop.reset();
}

// Applies the events of the share `session_id` until it ends. A queue that
// closes without `Ended` (a thread that failed early) ends it the same way.
rt::Task<void> apply_share_events(state::AppState state, std::string session_id,
                                  rt::Receiver<send::SendEvent> events) {
  // Frames counted once the picture goes out: a failure before is one to start.
  bool sending = false;
  while (auto event = co_await events.recv()) {
    if (auto* stats = std::get_if<send::send_event::Stats>(&*event)) {
      sending = true;
      state->streams.share_stats.set(std::move(stats->stats));
    } else if (auto* token = std::get_if<send::send_event::RestoreToken>(&*event)) {
      state->prefs.screenshare_restore_token.set(std::move(token->token));
    } else {
      const auto& error = std::get<send::send_event::Ended>(*event).error;
      // Only the share still current speaks: a replaced one ends quietly.
      if (error && state->streams.own_share_producer.peek() == session_id)
        state->desktop.notice.set((sending ? "Your stream stopped: " : "Could not start the stream: ") +
                                  *error);
      share_ended(state, session_id);
      co_return;
    }
  }
  share_log.warn("screenshare: share {} ended without a word from its thread", session_id);
  share_ended(state, session_id);
}

}  // namespace

OwnShareLinks& own_share(const state::AppState& state) { return engines(state).own_share; }

Result<void> start_screen_share(const state::AppState& state, send::ScreenShareConfig config,
                                const std::string& channel_id) {
  const auto& s = *state;
  const bool party = config.audio_only;
  auto [inbox_tx, inbox_rx] = rt::unbounded<nlohmann::json>();
  const std::string session_id = api::device::new_uuid();
  auto [events_tx, events_rx] = rt::unbounded<send::SendEvent>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  // The event socket routes replies from another thread: the inbox is in
  // place before the share can send its first request.
  register_media_session(state, session_id, std::move(inbox_tx));
  auto started = start_thread(state, send::SendInputs{
                                         .config = std::move(config),
                                         .session_id = session_id,
                                         .channel_id = channel_id,
                                         .inbox = std::move(inbox_rx),
                                         .events = std::move(events_tx),
                                         .ws = s.voice_ws_tx(),
                                         .cancel = std::move(stop_rx),
                                     });
  if (!started) {
    unregister_media_session(state, session_id);
    share_log.error("screenshare: going live failed: {}", started.error().message());
    s.desktop.notice.set("Could not start the stream: " + started.error().message());
    return started;
  }
  s.streams.own_share_party.set(party);
  s.streams.share_stats.set(std::nullopt);
  s.streams.own_share_producer.set(session_id);
  // A stop sender kept from an earlier share is dropped here, which stops that share.
  auto& links = own_share(state);
  links.stop = std::move(stop_tx);
  // An earlier share's task runs on until its share has ended: it still has to unregister it.
  if (links.task) links.task->detach();
  links.task = rt::spawn(apply_share_events(state, session_id, std::move(events_rx)));
  return {};
}

void stop_screen_share(const state::AppState& state) {
  auto& links = own_share(state);
  if (auto stop = std::exchange(links.stop, std::nullopt)) stop->send(std::monostate{});
  if (auto task = std::exchange(links.task, std::nullopt)) task->cancel();
  if (auto id = state::detail::take(state->streams.own_share_producer)) unregister_media_session(state, *id);
}

}  // namespace kestrune::engine_control
