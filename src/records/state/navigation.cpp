// Moving between what the window shows: a text channel, a message found by a
// search, a server, a conversation. Each keeps the rest of the state in step
// (the last channel of the server, the DM hub, the dock).

#include <algorithm>

#include "state/app_state.hpp"

namespace kestrune::state {

void AppStateRecord::open_text_channel(const std::string& channel_id) {
  if (const auto& open = server.active_server.peek()) server.remember_channel(*open, channel_id);
  chat.active_channel.set(channel_id);
  // A docked stream gives way to the chat it was covering.
  streams.dock_mode.set(ViewerLayoutMode::Chat);
}

void AppStateRecord::jump_to_message(const std::string& channel_id, const std::string& message_id) {
  // Asked for before the channel opens: its first positioning takes it.
  chat.jump_to_message.set(message_id);
  dm.hub_open.set(false);
  chat.active_channel.set(channel_id);
}

void AppStateRecord::show_server(const std::string& address) {
  server.active_server.set(address);
  dm.hub_open.set(false);
}

void AppStateRecord::show_conversation(const std::string& key) {
  dm.active.set(key);
  if (!dm.hub_open.peek()) dm.hub_open.set(true);
}

}  // namespace kestrune::state
