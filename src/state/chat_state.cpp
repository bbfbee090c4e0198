// Questions about the open server's channels; reads only.

#include "state/chat_state.hpp"

namespace kestrune::state {

models::ChannelNotifyLevel ChatState::channel_notify_level(std::string_view channel_id) const {
  const auto& levels = channel_notify.read();
  auto found = levels.find(std::string(channel_id));
  return found == levels.end() ? models::ChannelNotifyLevel::all : found->second;
}

}  // namespace kestrune::state
