// Read marks of the open server's channels and the notification-sound gate.

#include <chrono>

#include "api/client.hpp"
#include "desktop/notify.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "state/notifications.hpp"
#include "ui/tasks.hpp"

namespace kestrune::state {

namespace {

using namespace std::chrono_literals;

// How long a message must stay the newest in the active channel before the channel is marked read.
constexpr auto kSeenReadDelay = 2s;

// Takes its strings by value because the coroutine suspends and outlives the references its caller
// holds.
rt::Task<void> send_read_mark(std::string address, std::string token, std::string channel_id,
                              Signal<std::set<std::pair<std::string, std::string>>> pending_reads) {
  // A named client: g++ 12 mishandles a braced temporary inside co_await.
  const api::Api api{address, token};
  auto sent = co_await api.mark_channel_read(channel_id);
  if (sent) co_return;
  detail::logger().warn("mark channel read failed, will retry on reconnect: {}", sent.error().message());
  // A failed mark is kept as an (address, channel) pair. The set collapses repeats, so several
  // failures for one channel leave one entry.
  pending_reads.write()->emplace(std::move(address), std::move(channel_id));
}

// The generation makes a burst of messages cost one request. With messages at 0 s and 1 s the
// tasks hold generations 1 and 2: the first wakes at 2 s, finds 2 and ends, the second wakes at 3
// s and marks the channel. A change of active channel ends the task as well.
rt::Task<void> mark_read_when_still_seen(AppState s, std::string channel_id, std::uint64_t generation) {
  co_await rt::sleep(kSeenReadDelay);
  if (s->chat.read_mark_generation.peek() != generation || s->chat.active_channel.peek() != channel_id)
    co_return;
  s->mark_channel_read(channel_id);
}

}  // namespace

void AppStateRecord::mark_channel_read(const std::string& channel_id) {
  // Looks with peek first, so that a channel already read causes no write to the signal.
  if (chat.unread_channels.peek().contains(channel_id)) chat.unread_channels.write()->erase(channel_id);
  if (chat.channel_mentions.peek().contains(channel_id)) chat.channel_mentions.write()->erase(channel_id);
  const auto address = server.active_server.peek();
  if (!address) return;
  // Closing the channel's desktop notifications needs no sign-in, so it comes before the check of
  // the auth.
  desktop::notify::WORKER.send(desktop::notify::job::CloseGroup{
      desktop::notify::group(desktop::notify::ChannelTarget{*address, channel_id})});
  auto auth = detail::peek_current_auth(self());
  if (!auth) return;
  ui::spawn(send_read_mark(*address, auth->token, channel_id, chat.pending_reads));
}

void AppStateRecord::note_message_in_active_channel(const std::string& channel_id) {
  // With the window unfocused or the hub open, the message counts as unread and no timer starts.
  if (!desktop.window_focused.peek() || dm.hub_open.peek()) {
    chat.unread_channels.write()->insert(channel_id);
    return;
  }
  const std::uint64_t generation = chat.read_mark_generation.peek() + 1;
  chat.read_mark_generation.set(generation);
  ui::spawn(mark_read_when_still_seen(self(), channel_id, generation));
}

std::optional<SoundRequest> sound_to_play(const models::NotificationSettings& settings,
                                          const std::unordered_map<std::string, models::SoundChoice>& sounds,
                                          const models::AudioSettings& audio,
                                          media::notify_sound::Sound sound) {
  // The enumerator's value is the index, so SOUND_EVENTS must keep the order of the Sound
  // enumerators.
  const auto& info = media::notify_sound::SOUND_EVENTS[static_cast<unsigned>(sound)];
  // Both the general switch and the event's own switch, reached through a member pointer, must be
  // on.
  if (!settings.enabled || !(settings.*info.enabled_by)) return std::nullopt;
  std::optional<models::SoundChoice> choice;
  // An event without a stored choice is still played: its request carries an empty choice.
  if (auto found = sounds.find(std::string(info.key)); found != sounds.end()) choice = found->second;
  return SoundRequest{sound, std::move(choice), audio.output_device, settings.volume};
}

void AppStateRecord::play_notification(media::notify_sound::Sound sound) const {
  auto request = sound_to_play(prefs.notification_settings.peek(), prefs.notification_sounds.peek(),
                               voice.audio_settings.peek(), sound);
  if (!request) return;
  media::notify_sound::play_unchecked(request->sound, std::move(request->choice),
                                      std::move(request->output_device), request->master_volume);
}

}  // namespace kestrune::state
