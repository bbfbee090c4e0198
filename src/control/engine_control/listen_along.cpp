// Listening along to a host's audio-only share, and taking it up again when
// the host's stream comes back within 60 s in the same voice channel.

#include "engine_control/listen_along.hpp"

#include <chrono>

#include "api/install_id.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "screenshare/listen.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::engine_control {

using state::AppState;
namespace detail = state::detail;

namespace {

using namespace std::chrono_literals;

constexpr auto kListenResumeLimit = 60s;

// Ends when the session sends its end notice or the thread is gone; clears
// the handle only while it still names this session.
rt::Task<void> follow_listen_session(AppState s, std::string session_id, rt::Receiver<std::monostate> ended) {
  (void)co_await ended.recv();
  unregister_media_session(s, session_id);
  const auto& running = s->streams.listen_session.peek();
  if (running && running->session_id == session_id) {
    s->streams.listen_session.set(std::nullopt);
    // Its own task handle is this task: let it go without cancelling the caller.
    if (auto links = std::exchange(engines(s).listen, std::nullopt)) links->task.detach();
  }
}

}  // namespace

void toggle_listening(const AppState& state, const std::string& host_id) {
  const auto& running = state->streams.listen_session.peek();
  const std::optional<std::string> previous_host = running ? std::optional(running->host_id) : std::nullopt;
  stop_listening(state);
  if (previous_host == host_id) return;
  const auto& hosts = state->streams.listen_hosts.peek();
  auto host = hosts.find(host_id);
  if (host == hosts.end()) return;
  const std::string producer_id = host->second;
  const auto channel = state->voice.voice_channel.peek();
  if (!channel) return;

  auto [inbox_tx, inbox_rx] = rt::unbounded<state::Json>();
  const std::string session_id = api::device::new_uuid();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [ended_tx, ended_rx] = rt::unbounded<std::monostate>();
  Engines& own = engines(state);
  auto started = screenshare::listen::spawn_listener(own.sessions.listening,
                                                     screenshare::listen::ListenArgs{
                                                         .session_id = session_id,
                                                         .channel_id = *channel,
                                                         .producer_id = producer_id,
                                                         .audio = state->voice.audio_settings.peek(),
                                                         .audio_host = own.audio.system.host,
                                                         .ended = std::move(ended_tx),
                                                         .volume = state->streams.listening.mirror(),
                                                         .inbox = std::move(inbox_rx),
                                                         .ws = state->voice_ws_tx(),
                                                         .stop = std::move(stop_rx),
                                                     });
  if (!started) {
    detail::logger().error("listen: {}", started.error().message());
    return;
  }
  register_media_session(state, session_id, std::move(inbox_tx));
  auto task = rt::spawn(follow_listen_session(state, session_id, std::move(ended_rx)));
  own.listen = ListenLinks{std::move(stop_tx), std::move(task)};
  state->streams.listen_session.set(state::ListenSession{host_id, producer_id, session_id});
}

void end_listening(const AppState& state) {
  auto session = detail::take(state->streams.listen_session);
  if (!session) return;
  if (auto links = std::exchange(engines(state).listen, std::nullopt)) {
    if (links->stop) links->stop->send(std::monostate{});
    links->task.cancel();
  }
  unregister_media_session(state, session->session_id);
}

void stop_listening(const AppState& state) {
  if (state->streams.listen_resume.peek()) state->streams.listen_resume.set(std::nullopt);
  end_listening(state);
}

void listen_host_started(const AppState& state, const std::string& host_id, const std::string& producer_id,
                         models::StreamInfo info) {
  state->streams.live_streams.write()->insert_or_assign(producer_id, std::move(info));
  state->streams.listen_hosts.write()->insert_or_assign(host_id, producer_id);
  resume_listening(state, host_id);
}

void resume_listening(const AppState& state, const std::string& host_id) {
  const auto& remembered = state->streams.listen_resume.peek();
  if (!remembered || remembered->host_id != host_id) return;
  const auto record = *detail::take(state->streams.listen_resume);
  const auto now = rt::clock()->now();
  const auto elapsed = now > record.at ? now - record.at : rt::Duration::zero();
  if (elapsed > kListenResumeLimit) return;
  if (state->voice.voice_channel.peek() != record.channel_id) return;
  if (state->streams.listen_session.peek()) return;
  detail::logger().info("tuning back in to {}'s listen party", host_id);
  toggle_listening(state, host_id);
}

void listen_host_ended(const AppState& state, const std::string& host_id,
                       const std::optional<std::string>& producer_id) {
  const auto& hosts = state->streams.listen_hosts.peek();
  auto host = hosts.find(host_id);
  if (host == hosts.end()) return;
  const std::string producer = host->second;
  if (producer_id && *producer_id != producer) return;  // another stream of that host ended
  state->streams.listen_hosts.write()->erase(host_id);
  state->streams.live_streams.write()->erase(producer);
  const auto& running = state->streams.listen_session.peek();
  if (running && running->producer_id == producer) {
    remember_listening(state);
    end_listening(state);
  }
}

void remember_listening(const AppState& state) {
  const auto& running = state->streams.listen_session.peek();
  const auto& channel = state->voice.voice_channel.peek();
  if (!running || !channel) return;
  state->streams.listen_resume.set(state::ListenResume{running->host_id, *channel, rt::clock()->now()});
}

}  // namespace kestrune::engine_control
