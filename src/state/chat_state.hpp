#pragma once
// The open server's channels and chat: the channel list and the open
// channel, its messages and the cache of recently open ones, unread and
// mention marks with the read marks still to send, typing marks, pins, the
// per-channel notification levels, and the server's custom emojis and sticker
// packs.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/prefs_notify.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"

namespace kestrune::state {

// The open channel's messages did not come: its id and the sentence that says why.
struct ChannelLoadFailure {
  std::string channel_id;
  std::string reason;
  bool operator==(const ChannelLoadFailure&) const = default;
};

struct ChatState {
  Signal<std::vector<models::Channel>> channels{{}};
  Signal<std::vector<models::Category>> categories{{}};
  Signal<std::optional<std::string>> active_channel{{}};
  Signal<std::vector<models::Message>> messages{{}};
  // The reader follows the newest of `messages` (the chat pane's list is at
  // its bottom, or no list shows them): the oldest may then be let go.
  Signal<bool> following_latest{true};
  Signal<std::optional<std::string>> pending_read_channel{{}};
  // Set when the open channel's first page failed, cleared by the next load;
  // the chat pane says so instead of calling the channel empty.
  Signal<std::optional<ChannelLoadFailure>> load_failure{{}};
  // Raised to load the open channel again (the pane's "Try again").
  Signal<std::uint64_t> load_retries{std::uint64_t{0}};
  Signal<std::vector<std::pair<std::string, std::vector<models::Message>>>> message_cache{{}};
  Signal<std::set<std::string>> unread_channels{{}};
  Signal<std::map<std::string, std::uint32_t>> channel_mentions{{}};
  Signal<std::optional<std::string>> jump_to_message{{}};
  Signal<std::uint64_t> pins_version{std::uint64_t{0}};
  Signal<std::unordered_map<std::string, models::ChannelNotifyLevel>> channel_notify{
      pref_defaults().channel_notify};
  Signal<std::uint64_t> read_mark_generation{std::uint64_t{0}};
  Signal<std::set<std::pair<std::string, std::string>>> pending_reads{{}};  // (address, channel id)
  Signal<std::map<std::string, std::vector<std::string>>> unread_message_ids{{}};
  Signal<std::map<std::string, std::map<std::string, std::uint64_t>>> typing_users{{}};
  Signal<std::vector<models::CustomEmoji>> custom_emojis{{}};
  Signal<std::vector<models::StickerPack>> sticker_packs{{}};

  [[nodiscard]] models::ChannelNotifyLevel channel_notify_level(std::string_view channel_id) const;
};

}  // namespace kestrune::state
