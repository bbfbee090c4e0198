// The open server's live streams, reloaded over REST, and reopening a watched
// stream whose sharer starts again within 60 s in the same voice channel.

#include "engine_control/streams.hpp"

#include <algorithm>
#include <chrono>

#include "api/client.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/stream_viewers.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control {

using state::AppState;
using state::StreamResume;
namespace detail = state::detail;

namespace {

using namespace std::chrono_literals;

constexpr auto kStreamResumeLimit = 60s;
constexpr auto kShareAudioWait = 1s;

rt::Task<void> reload_streams_from(AppState s, std::string address, std::string token) {
  const api::Api api{address, token};  // g++ 12 mishandles a braced temporary inside co_await
  auto streams = co_await api.list_streams();
  if (!streams) co_return;  // nothing is logged and nothing changes
  // The server may have been switched during the request; a reply for the old one must not fill
  // the new one's lists.
  if (s->server.active_server.peek() != address) co_return;
  // The reply is merged in: streams it does not name keep their entries.
  for (auto& stream : *streams) {
    // A sound-only stream goes to listening along and is not entered in the two video maps.
    if (stream.audio_only) {
      listen_host_started(s, stream.peer_id, stream.producer_id, stream.info());
      continue;
    }
    s->streams.live_streams.write()->insert_or_assign(stream.producer_id, stream.info());
    s->streams.video_producers.write()->insert_or_assign(stream.peer_id, stream.producer_id);
  }
}

// Runs whether or not the audio came. If its arrival already resumed the stream, the remembered
// entry is gone and resume_stream does nothing.
rt::Task<void> resume_after_audio_wait(AppState s, std::string user_id) {
  co_await rt::sleep(kShareAudioWait);
  resume_stream(s, user_id);
}

}  // namespace

void reload_streams(const AppState& state) {
  const auto address = state->server.active_server.peek();
  if (!address) return;
  auto auth = detail::peek_current_auth(state);
  if (!auth) return;
  ui::spawn_root(reload_streams_from(state, *address, auth->token));
}

void stream_started(const AppState& state, const std::string& user_id) {
  const auto& remembered = state->streams.stream_resume.peek();
  auto entry = remembered.find(user_id);
  if (entry == remembered.end()) return;
  // The wait applies only when the earlier viewer had share audio whose producer is not known now,
  // because open_viewer looks that producer up once.
  if (entry->second.share_audio && !state->streams.stream_producers.peek().contains(user_id)) {
    // Give the screen-share audio a moment to show up; its arrival resumes sooner.
    ui::spawn_root(resume_after_audio_wait(state, user_id));
    return;
  }
  resume_stream(state, user_id);
}

void stream_audio_started(const AppState& state, const std::string& user_id) {
  // Audio that arrives before the video leaves the entry in place, and stream_started then resumes
  // without waiting.
  if (state->streams.stream_resume.peek().contains(user_id) &&
      state->streams.video_producers.peek().contains(user_id))
    resume_stream(state, user_id);
}

void resume_stream(const AppState& state, const std::string& user_id) {
  const auto& remembered = state->streams.stream_resume.peek();
  auto entry = remembered.find(user_id);
  if (entry == remembered.end()) return;
  const auto& producers = state->streams.video_producers.peek();
  auto producer = producers.find(user_id);
  if (producer == producers.end()) return;  // the entry waits for the video
  // Copies, because the erase below destroys the entry.
  const StreamResume record = entry->second;
  const std::string producer_id = producer->second;
  state->streams.stream_resume.write()->erase(user_id);  // used up, whatever follows
  const auto now = rt::clock()->now();
  // A clock that reads earlier than the remembered time counts as no time passed.
  const auto elapsed = now > record.remembered_at ? now - record.remembered_at : rt::Duration::zero();
  // Exactly 60 s still reopens the stream; 61 s does not.
  if (elapsed > kStreamResumeLimit) return;
  // With no call, the empty channel differs from the recorded one as well, so nothing opens.
  if (state->voice.voice_channel.peek() != record.channel_id) return;
  if (state->streams.viewers.peek().contains(producer_id)) return;
  detail::logger().info("reopening {}'s stream", record.name);
  open_viewer(state, record.channel_id, user_id, record.name, producer_id, record);
}

// Has to run while the viewer is still open: close_viewer removes the record, placement and marks
// that are read here. A later call that finds the viewer open replaces the entry and so starts the
// 60 s again.
void remember_stream(const AppState& state, const std::string& user_id) {
  const auto& producers = state->streams.video_producers.peek();
  auto producer = producers.find(user_id);
  if (producer == producers.end()) return;
  const auto& channel = state->voice.voice_channel.peek();
  if (!channel) return;
  const std::string& producer_id = producer->second;
  const auto& open = state->streams.viewers.peek();
  auto viewer = open.find(producer_id);
  if (viewer == open.end()) return;  // not watched: nothing to remember
  const auto& rows = state->members.online_users.peek();
  // A sharer no longer among the online users is remembered with an empty name.
  auto member = std::ranges::find(rows, user_id, &models::OnlineUser::id);
  const auto& placements = state->streams.viewer_placements.peek();
  auto placement = placements.find(producer_id);
  StreamResume record{
      .channel_id = *channel,
      .name = member == rows.end() ? std::string() : member->username,
      .remembered_at = rt::clock()->now(),
      .share_audio = viewer->second.share_audio,
      .popped_out = placement != placements.end() && placement->second == state::ViewerPlacement::PoppedOut,
      .focused = state->streams.focused_viewer.peek() == producer_id,
      .fullscreen = state->streams.fullscreen_viewer.peek() == producer_id,
  };
  state->streams.stream_resume.write()->insert_or_assign(user_id, std::move(record));
}

void remember_all_streams(const AppState& state) {
  remember_listening(state);
  // The ids are copied out first, so the peeked map is not being walked while remember_stream
  // writes to the state.
  std::vector<std::string> sharers;
  for (const auto& [user_id, producer] : state->streams.video_producers.peek()) sharers.push_back(user_id);
  for (const auto& user_id : sharers) remember_stream(state, user_id);
}

}  // namespace kestrune::engine_control
