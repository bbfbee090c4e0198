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
#include <memory>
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
#include "state/emoji_names.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"

namespace kestrune::state {

// The open channel's messages did not come: its id and the sentence that says why.
struct ChannelLoadFailure {
  std::string channel_id;
  std::string reason;
  bool operator==(const ChannelLoadFailure&) const = default;
};

// The names of `list`'s emoji by id (the last emoji of an id names it): made
// once per change of the list, and the same map again while every id keeps
// its name, so its readers hear only of changes they show. A change that
// only adds or renames a few keeps the map of all the names and holds those
// beside it (a walk of the list without a copy); others make the whole map.
[[nodiscard]] ui::Memo<std::shared_ptr<const EmojiNames>> emoji_names_memo(
    Field<std::vector<models::CustomEmoji>> list);

struct ChatState {
  Field<std::vector<models::Channel>> channels{{}};
  Field<std::vector<models::Category>> categories{{}};
  Field<std::optional<std::string>> active_channel{{}};
  Field<std::vector<models::Message>> messages{{}};
  // The reader follows the newest of `messages` (the chat pane's list is at
  // its bottom, or no list shows them): the oldest may then be let go.
  Field<bool> following_latest{true};
  Field<std::optional<std::string>> pending_read_channel{{}};
  // Set when the open channel's first page failed, cleared by the next load;
  // the chat pane says so instead of calling the channel empty.
  Field<std::optional<ChannelLoadFailure>> load_failure{{}};
  // Raised to load the open channel again (the pane's "Try again").
  Field<std::uint64_t> load_retries{std::uint64_t{0}};
  // Raised by every run of the open channel's loader: an answer lands only
  // when it belongs to the latest run, so an older request that answers last
  // never replaces a newer page or the messages pushed since.
  Field<std::uint64_t> load_generation{std::uint64_t{0}};
  Field<std::vector<std::pair<std::string, std::vector<models::Message>>>> message_cache{{}};
  Field<std::set<std::string>> unread_channels{{}};
  Field<std::map<std::string, std::uint32_t>> channel_mentions{{}};
  Field<std::optional<std::string>> jump_to_message{{}};
  Field<std::uint64_t> pins_version{std::uint64_t{0}};
  Field<std::unordered_map<std::string, models::ChannelNotifyLevel>> channel_notify{
      pref_defaults().channel_notify};
  Field<std::uint64_t> read_mark_generation{std::uint64_t{0}};
  Field<std::set<std::pair<std::string, std::string>>> pending_reads{{}};  // (address, channel id)
  Field<std::map<std::string, std::vector<std::string>>> unread_message_ids{{}};
  Field<std::map<std::string, std::map<std::string, std::uint64_t>>> typing_users{{}};
  Field<std::vector<models::CustomEmoji>> custom_emojis{{}};
  Field<std::vector<models::StickerPack>> sticker_packs{{}};

  [[nodiscard]] models::ChannelNotifyLevel channel_notify_level(std::string_view channel_id) const;
  // The custom emoji's names by id (a tracked read): every message row and
  // panel reads this one map instead of walking a list that may hold 100,000.
  [[nodiscard]] std::shared_ptr<const EmojiNames> emoji_names() const { return emoji_names_.read(); }

  // The channel's notification level; muting a channel also takes its unread mark away.
  void set_notify_level(const std::string& channel_id, models::ChannelNotifyLevel level) const;
  // An older page goes before the open channel's messages.
  void prepend_older(std::vector<models::Message> page) const;
  // The reader is at the newest message again (a pane that opens starts there).
  void follow_latest() const { following_latest.set(true); }
  // The open channel's list follows its newest message, or the user scrolled away.
  void set_following_latest(bool on) const { following_latest.set(on); }
  // Loads the open channel again (the pane's "Try again").
  void retry_load() const;
  // The channel's messages still marked unseen, and their mark taken away.
  [[nodiscard]] std::vector<std::string> take_unseen(const std::string& channel_id) const;
  // The message a search asked to jump to, taken: it is asked for once.
  [[nodiscard]] std::optional<std::string> take_jump() const;
  // The server's lists as it answered them; an absent one stays as it is.
  void replace_lists(std::optional<std::vector<models::Channel>> channel_list,
                     std::optional<std::vector<models::Category>> category_list) const;
  // A new order of the channels, (id, category id) by place: each listed
  // channel takes its place and category, and the list is sorted by place.
  void place_channels(const std::vector<std::pair<std::string, std::optional<std::string>>>& order) const;
  // The same for the categories: each takes its place in `order`.
  void place_categories(const std::vector<std::string>& order) const;

 private:
  ui::Memo<std::shared_ptr<const EmojiNames>> emoji_names_ = emoji_names_memo(custom_emojis);
};

}  // namespace kestrune::state
