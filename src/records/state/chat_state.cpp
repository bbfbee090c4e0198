// The open server's channels and chat: the questions about them, and the
// changes that keep their marks and order in step.

#include "state/chat_state.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kestrune::state {

// A channel without an entry counts as `all`, which is why set_notify_level erases that level
// instead of storing it.
models::ChannelNotifyLevel ChatState::channel_notify_level(std::string_view channel_id) const {
  const auto& levels = channel_notify.read();
  auto found = levels.find(std::string(channel_id));
  return found == levels.end() ? models::ChannelNotifyLevel::all : found->second;
}

namespace {

// The names held beside the map of all of them before it is made again:
// a few, or an eighth of the list.
constexpr std::size_t kFewChanged = 64;

// What `emojis` adds to or renames in `before`, when it removes nothing and
// holds no id twice (its length is then `before`'s and the new ids'); none
// otherwise.
std::optional<EmojiNames::Map> changed_names(const EmojiNames& before,
                                             const std::vector<models::CustomEmoji>& emojis) {
  EmojiNames::Map changed;
  std::size_t added = 0;
  for (const auto& e : emojis) {
    const std::string* was = before.find(e.id);
    // Only differences are kept. With a=x, b=y before and a=x, b=z, c=w now, `changed` holds b and
    // c, `added` is 1, and 2 + 1 equals the new length 3.
    if (was && *was == e.name) continue;
    if (!was) ++added;
    changed.insert_or_assign(e.id, e.name);
  }
  if (before.size() + added != emojis.size()) return std::nullopt;
  return changed;
}

}  // namespace

ui::Memo<std::shared_ptr<const EmojiNames>> emoji_names_memo(Field<std::vector<models::CustomEmoji>> list) {
  // The last map outlives each run behind a shared pointer, because the lambda's own captures are
  // const and could not be reassigned.
  auto last = std::make_shared<std::shared_ptr<const EmojiNames>>();
  return ui::Memo<std::shared_ptr<const EmojiNames>>([list, last] {
    const auto& emojis = list.read();
    if (*last) {
      if (auto changed = changed_names(**last, emojis)) {
        if (changed->empty()) return *last;
        // Names already held beside the map count too, so many small changes still end in a full
        // rebuild. For 1,000 emojis the limit is max(64, 125) = 125: 100 held plus 20 changed stay
        // beside it, 100 plus 30 do not.
        if ((*last)->changed().size() + changed->size() <= std::max(kFewChanged, emojis.size() / 8)) {
          *last = std::make_shared<const EmojiNames>(**last, *changed);
          return *last;
        }
      }
    }
    EmojiNames::Map all;
    all.reserve(emojis.size());
    for (const auto& e : emojis) all.insert_or_assign(e.id, e.name);
    auto next = std::make_shared<const EmojiNames>(std::move(all));
    // Contents are compared, not pointers: a rebuilt map equal to the last one is dropped, since a
    // new pointer would look like a change to the readers.
    if (!*last || **last != *next) *last = std::move(next);
    return *last;
  });
}

namespace {

// Room for the live messages to come: an append then moves no history.
constexpr std::size_t kLiveHeadroom = 256;

}  // namespace

void ChatState::set_notify_level(const std::string& channel_id, models::ChannelNotifyLevel level) const {
  channel_notify.update([&](auto& levels) {
    if (level == models::ChannelNotifyLevel::all)
      levels.erase(channel_id);
    else
      levels[channel_id] = level;
  });
  // The unread set is updated only when the channel is in it, so muting an already read channel
  // does not disturb that set's readers.
  if (level == models::ChannelNotifyLevel::muted && unread_channels.peek().contains(channel_id))
    unread_channels.update([&](auto& set) { set.erase(channel_id); });
}

// `page` must already be in the list's order and hold none of its messages: it is put in front as
// it stands, without sorting or a check for duplicates.
void ChatState::prepend_older(std::vector<models::Message> page) const {
  const auto& old = messages.peek();
  std::vector<models::Message> merged;
  merged.reserve(page.size() + old.size() + kLiveHeadroom);
  std::move(page.begin(), page.end(), std::back_inserter(merged));
  // `old` refers to the field's own value, so it is copied here and must not be used after the set
  // below.
  merged.insert(merged.end(), old.begin(), old.end());
  messages.set(std::move(merged));
}

// A counter rather than a flag, so that a second retry is again a change of value.
void ChatState::retry_load() const { load_retries.set(load_retries.peek() + 1); }

std::vector<std::string> ChatState::take_unseen(const std::string& channel_id) const {
  const auto& unseen = unread_message_ids.peek();
  auto it = unseen.find(channel_id);
  if (it == unseen.end()) return {};
  // The ids are copied before the update, which erases the entry `it` points to. A channel without
  // an entry returns earlier and changes nothing.
  std::vector<std::string> ids = it->second;
  unread_message_ids.update([&](auto& map) { map.erase(channel_id); });
  return ids;
}

std::optional<std::string> ChatState::take_jump() const {
  auto jump = jump_to_message.peek();
  if (jump) jump_to_message.set(std::nullopt);
  return jump;
}

void ChatState::replace_lists(std::optional<std::vector<models::Channel>> channel_list,
                              std::optional<std::vector<models::Category>> category_list) const {
  // An empty list is not an absent one: it replaces the channels with none.
  if (channel_list) channels.set(std::move(*channel_list));
  if (category_list) categories.set(std::move(*category_list));
}

void ChatState::place_channels(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& order) const {
  channels.update([&](std::vector<models::Channel>& live) {
    std::unordered_map<std::string_view, models::Channel*> by_id;
    by_id.reserve(live.size());
    // The keys and pointers refer into `live`, so nothing may be added, removed or moved until the
    // sort, which comes after their last use. Of two channels with one id, the first is found.
    for (auto& c : live) by_id.try_emplace(c.id, &c);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& [id, category] = order[i];
      if (const auto found = by_id.find(id); found != by_id.end()) {
        // The place counts unknown ids as well: for the order a, gone, b, channel a gets 0 and b
        // gets 2. Channels missing from `order` keep their old position and category.
        found->second->position = static_cast<std::int64_t>(i);
        found->second->category_id = category;
      }
    }
    // Stable, so channels that share a position, such as an unlisted one and a newly placed one,
    // keep their order from before the call.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
  });
}

void ChatState::place_categories(const std::vector<std::string>& order) const {
  categories.update([&](std::vector<models::Category>& live) {
    std::unordered_map<std::string_view, models::Category*> by_id;
    by_id.reserve(live.size());
    for (auto& k : live) by_id.try_emplace(k.id, &k);
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Unknown ids are skipped but still use up a place, and unlisted categories keep their old
      // position, as in place_channels.
      if (const auto found = by_id.find(order[i]); found != by_id.end())
        found->second->position = static_cast<std::int64_t>(i);
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
  });
}

}  // namespace kestrune::state
