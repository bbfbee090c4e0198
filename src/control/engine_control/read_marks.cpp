#include "engine_control/read_marks.hpp"

#include <chrono>
#include <set>
#include <utility>

#include "api/client.hpp"
#include "base/log.hpp"
#include "desktop/notify.hpp"
#include "engine_control/desktop_links.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/reactive.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control {

namespace {

using namespace std::chrono_literals;

constexpr auto kSeenReadDelay = 2s;

const base::log::Logger& logger() {
  static const base::log::Logger instance("state");
  return instance;
}

rt::Task<void> send_read_mark(std::string address, std::string token, std::string channel_id,
                              ui::Signal<std::set<std::pair<std::string, std::string>>> pending_reads) {
  // A named client: g++ 12 mishandles a braced temporary inside co_await.
  const api::Api api{address, token};
  auto sent = co_await api.mark_channel_read(channel_id);
  if (sent) co_return;
  logger().warn("mark channel read failed, will retry on reconnect: {}", sent.error().message());
  pending_reads.write()->emplace(std::move(address), std::move(channel_id));
}

rt::Task<void> mark_read_when_still_seen(state::AppState s, std::string channel_id,
                                         std::uint64_t generation) {
  co_await rt::sleep(kSeenReadDelay);
  if (s->chat.read_mark_generation.peek() != generation || s->chat.active_channel.peek() != channel_id)
    co_return;
  mark_channel_read(s, channel_id);
}

}  // namespace

void mark_channel_read(const state::AppState& state, const std::string& channel_id) {
  const auto& chat = state->chat;
  if (chat.unread_channels.peek().contains(channel_id)) chat.unread_channels.write()->erase(channel_id);
  if (chat.channel_mentions.peek().contains(channel_id)) chat.channel_mentions.write()->erase(channel_id);
  const auto address = state->server.active_server.peek();
  if (!address) return;
  engine_control::notify::withdraw(state, desktop::notify::ChannelTarget{*address, channel_id});
  // Read without subscribing: an action must not make the effect or handler
  // that calls it re-run.
  auto auth = ui::untrack([&] { return state->server.current_auth(); });
  if (!auth) return;
  ui::spawn(send_read_mark(*address, auth->token, channel_id, chat.pending_reads.signal()));
}

void note_message_in_active_channel(const state::AppState& state, const std::string& channel_id) {
  const auto& chat = state->chat;
  if (!state->desktop.window_focused.peek() || state->dm.hub_open.peek()) {
    chat.unread_channels.write()->insert(channel_id);
    return;
  }
  const std::uint64_t generation = chat.read_mark_generation.peek() + 1;
  chat.read_mark_generation.set(generation);
  ui::spawn(mark_read_when_still_seen(state, channel_id, generation));
}

}  // namespace kestrune::engine_control
