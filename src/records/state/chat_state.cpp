// The open server's channels and chat: the questions about them, and the
// changes that keep their marks and order in step.

#include "state/chat_state.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace kestrune::state {

models::ChannelNotifyLevel ChatState::channel_notify_level(std::string_view channel_id) const {
  const auto& levels = channel_notify.read();
  auto found = levels.find(std::string(channel_id));
  return found == levels.end() ? models::ChannelNotifyLevel::all : found->second;
}

ui::Memo<std::shared_ptr<const EmojiNames>> emoji_names_memo(Field<std::vector<models::CustomEmoji>> list) {
  auto last = std::make_shared<std::shared_ptr<const EmojiNames>>();
  return ui::Memo<std::shared_ptr<const EmojiNames>>([list, last] {
    auto next = std::make_shared<EmojiNames>();
    const auto& emojis = list.read();
    next->reserve(emojis.size());
    for (const auto& e : emojis) next->insert_or_assign(e.id, e.name);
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
  if (level == models::ChannelNotifyLevel::muted && unread_channels.peek().contains(channel_id))
    unread_channels.update([&](auto& set) { set.erase(channel_id); });
}

void ChatState::prepend_older(std::vector<models::Message> page) const {
  const auto& old = messages.peek();
  std::vector<models::Message> merged;
  merged.reserve(page.size() + old.size() + kLiveHeadroom);
  std::move(page.begin(), page.end(), std::back_inserter(merged));
  merged.insert(merged.end(), old.begin(), old.end());
  messages.set(std::move(merged));
}

void ChatState::retry_load() const { load_retries.set(load_retries.peek() + 1); }

std::vector<std::string> ChatState::take_unseen(const std::string& channel_id) const {
  const auto& unseen = unread_message_ids.peek();
  auto it = unseen.find(channel_id);
  if (it == unseen.end()) return {};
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
  if (channel_list) channels.set(std::move(*channel_list));
  if (category_list) categories.set(std::move(*category_list));
}

void ChatState::place_channels(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& order) const {
  channels.update([&](std::vector<models::Channel>& live) {
    std::unordered_map<std::string_view, models::Channel*> by_id;
    by_id.reserve(live.size());
    for (auto& c : live) by_id.try_emplace(c.id, &c);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& [id, category] = order[i];
      if (const auto found = by_id.find(id); found != by_id.end()) {
        found->second->position = static_cast<std::int64_t>(i);
        found->second->category_id = category;
      }
    }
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
      if (const auto found = by_id.find(order[i]); found != by_id.end())
        found->second->position = static_cast<std::int64_t>(i);
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
  });
}

}  // namespace kestrune::state
