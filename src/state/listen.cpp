// Listening along to a host's audio-only share, and taking it up again when
// the host's stream comes back within 60 s in the same voice channel.

#include <chrono>

#include "api/device.hpp"
#include "screenshare/listen.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

namespace {

using namespace std::chrono_literals;

constexpr auto kListenResumeLimit = 60s;

// Ends when the session sends its end notice or the thread is gone; clears
// the handle only while it still names this session.
rt::Task<void> follow_listen_session(AppState s, std::string session_id, rt::Receiver<std::monostate> ended) {
  (void)co_await ended.recv();
  s->voice.unregister_media_session(session_id);
  const auto& running = s->streams.listen_session.peek();
  if (running && running->session_id == session_id) s->streams.listen_session.set(std::nullopt);
}

}  // namespace

void AppStateRecord::toggle_listening(const std::string& host_id) const {
  const auto& running = streams.listen_session.peek();
  const std::optional<std::string> previous_host = running ? std::optional(running->host_id) : std::nullopt;
  stop_listening();
  if (previous_host == host_id) return;
  const auto& hosts = streams.listen_hosts.peek();
  auto host = hosts.find(host_id);
  if (host == hosts.end()) return;
  const std::string producer_id = host->second;
  const auto channel = voice.voice_channel.peek();
  if (!channel) return;

  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  const std::string session_id = api::device::new_uuid();
  auto volume = std::make_shared<rt::AtomicF32>(streams.listening.peek());
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [ended_tx, ended_rx] = rt::unbounded<std::monostate>();
  auto started = screenshare::listen::spawn_listener(screenshare::listen::ListenArgs{
      .session_id = session_id,
      .channel_id = *channel,
      .producer_id = producer_id,
      .audio = voice.audio_settings.peek(),
      .ended = std::move(ended_tx),
      .volume = volume,
      .inbox = std::move(inbox_rx),
      .ws = voice_ws_tx(),
      .stop = std::move(stop_rx),
  });
  if (!started) {
    detail::logger().error("listen: {}", started.error().message());
    return;
  }
  voice.register_media_session(session_id, std::move(inbox_tx));
  auto task = rt::spawn(follow_listen_session(self(), session_id, std::move(ended_rx)));
  streams.listen_session.set(
      ListenHandle{std::move(stop_tx), host_id, producer_id, session_id, std::move(task), volume});
}

void AppStateRecord::end_listening() const {
  auto handle = detail::take(streams.listen_session);
  if (!handle) return;
  if (handle->stop) handle->stop->send(std::monostate{});
  handle->task.cancel();
  voice.unregister_media_session(handle->session_id);
}

void AppStateRecord::stop_listening() const {
  if (streams.listen_resume.peek()) streams.listen_resume.set(std::nullopt);
  end_listening();
}

void AppStateRecord::listen_host_started(const std::string& host_id, const std::string& producer_id,
                                         models::StreamInfo info) const {
  streams.live_streams.write()->insert_or_assign(producer_id, std::move(info));
  streams.listen_hosts.write()->insert_or_assign(host_id, producer_id);
  resume_listening(host_id);
}

void AppStateRecord::resume_listening(const std::string& host_id) const {
  const auto& remembered = streams.listen_resume.peek();
  if (!remembered || remembered->host_id != host_id) return;
  const auto record = *detail::take(streams.listen_resume);
  const auto now = rt::clock()->now();
  const auto elapsed = now > record.at ? now - record.at : rt::Duration::zero();
  if (elapsed > kListenResumeLimit) return;
  if (voice.voice_channel.peek() != record.channel_id) return;
  if (streams.listen_session.peek()) return;
  detail::logger().info("tuning back in to {}'s listen party", host_id);
  toggle_listening(host_id);
}

void AppStateRecord::listen_host_ended(const std::string& host_id,
                                       const std::optional<std::string>& producer_id) const {
  const auto& hosts = streams.listen_hosts.peek();
  auto host = hosts.find(host_id);
  if (host == hosts.end()) return;
  const std::string producer = host->second;
  if (producer_id && *producer_id != producer) return;  // another stream of that host ended
  streams.listen_hosts.write()->erase(host_id);
  streams.live_streams.write()->erase(producer);
  const auto& running = streams.listen_session.peek();
  if (running && running->producer_id == producer) {
    remember_listening();
    end_listening();
  }
}

void AppStateRecord::remember_listening() const {
  const auto& running = streams.listen_session.peek();
  const auto& channel = voice.voice_channel.peek();
  if (!running || !channel) return;
  streams.listen_resume.set(ListenResume{running->host_id, *channel, rt::clock()->now()});
}

std::optional<std::string> AppStateRecord::own_listen_producer() const {
  if (!streams.own_share_party.read() || !streams.own_share_producer.read()) return std::nullopt;
  auto own_id = voice_user_id();
  if (!own_id) return std::nullopt;
  const auto& hosts = streams.listen_hosts.read();
  auto found = hosts.find(*own_id);
  if (found == hosts.end()) return std::nullopt;
  return found->second;
}

}  // namespace kestrune::state
