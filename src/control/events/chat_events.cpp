#include "events/chat_events.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "api/client.hpp"
#include "base/unicode_text.hpp"
#include "chat_content/custom_emoji.hpp"
#include "chat_content/mentions.hpp"
#include "desktop/notify.hpp"
#include "engine_control/desktop_links.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/read_marks.hpp"
#include "events/list_rules.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

using namespace std::chrono_literals;
using models::ChannelNotifyLevel;

constexpr auto kTypingMarkLife = 6s;

// While the reader follows the newest message, the open channel keeps its
// last few pages and no more: scrolling up brings older ones back from the
// server, as after a reload. It is cut a page at a time, so that the list's
// front moves once a page rather than at every message.
constexpr std::size_t kKeptWhileFollowing = 4 * api::kMessagePage;
constexpr std::size_t kCutAt = kKeptWhileFollowing + api::kMessagePage;

[[nodiscard]] bool channel_open(const state::AppState& s, const std::string& channel_id) {
  const auto& open = s->chat.active_channel.peek();
  return open && *open == channel_id;
}

// The user is looking at the channel: open, the window focused, the DM view closed.
[[nodiscard]] bool looking_at(const state::AppState& s, const std::string& channel_id) {
  return channel_open(s, channel_id) && s->desktop.window_focused.peek() && !s->dm.hub_open.peek();
}

// Removes the mark only when no newer notice has raised its stamp since.
rt::Task<void> expire_typing_mark(state::Field<TypingMap> typing, std::string channel_id, std::string user_id,
                                  std::uint64_t stamp) {
  co_await rt::sleep(kTypingMarkLife);
  const auto& marks = typing.peek();
  auto channel = marks.find(channel_id);
  if (channel == marks.end()) co_return;
  auto user = channel->second.find(user_id);
  if (user == channel->second.end() || user->second != stamp) co_return;
  clear_typing(typing, channel_id, user_id);
}

[[nodiscard]] bool is_open_server(const state::AppState& s, const std::string& address) {
  const auto& open = s->server.active_server.peek();
  return open && *open == address;
}

// User id -> name on the server the message came from. The member list holds
// only the open server's members; a server in the background has its members
// in its activity record (none before its first load).
[[nodiscard]] std::map<std::string, std::string> names_on(const state::AppState& s,
                                                          const std::string& address) {
  std::map<std::string, std::string> names;
  if (is_open_server(s, address)) {
    for (const auto& m : s->members.online_users.peek()) names.emplace(m.id, m.username);
    return names;
  }
  const auto& records = s->server.server_activity.peek();
  if (auto record = records.find(address); record != records.end())
    for (const auto& [id, member] : record->second.members) names.emplace(id, member.first);
  return names;
}

// "Sticker: …", the text with tokens shown as names, or "📎 …" for a file.
[[nodiscard]] std::optional<std::string> notification_body(
    const state::AppState& s, const std::string& address, const std::string& content,
    const std::optional<std::string>& attachment_name, const std::optional<models::MessageSticker>& sticker) {
  if (sticker) return "Sticker: " + sticker->name.value_or("deleted");
  // Only what the notification reads of a message is looked at: one of
  // megabytes costs no more than a short one.
  const std::string_view head = base::unicode::first_code_points(content, desktop::notify::kBodyScan);
  const bool blank = std::ranges::all_of(head, [](unsigned char ch) { return std::isspace(ch) != 0; });
  if (blank) {
    if (attachment_name) return "📎 " + *attachment_name;
    return std::nullopt;
  }
  std::string decoded =
      chat_content::custom_emoji::decode(chat_content::mentions::decode(head, names_on(s, address)));
  // A cut message reads as one, however short its decoded head.
  if (head.size() < content.size()) return std::string(base::unicode::trim(decoded)) + "…";
  return decoded;
}

}  // namespace

void clear_typing(const state::Field<TypingMap>& typing, const std::string& channel_id,
                  const std::string& user_id) {
  if (!typing.peek().contains(channel_id)) return;
  auto marks = typing.write();
  auto channel = marks->find(channel_id);
  channel->second.erase(user_id);
  if (channel->second.empty()) marks->erase(channel);
}

void on_open_server(models::NewMessage event, const EventContext& ctx) {
  const auto& s = ctx.state;
  const auto own_id = own_user_id(s->server.current_auth());
  const bool own = own_id && *own_id == event.author_id;
  const bool in_view = channel_open(s, event.channel_id);
  const bool mention =
      !own && chat_content::mentions::mentions_me(event.content, own_id, event.mentions_everyone);
  if (mention && !looking_at(s, event.channel_id)) ++(*s->chat.channel_mentions.write())[event.channel_id];

  const ChannelNotifyLevel level = s->chat.channel_notify_level(event.channel_id);
  const bool notify =
      !own && (level == ChannelNotifyLevel::all || (level == ChannelNotifyLevel::mentions && mention));

  clear_typing(s->chat.typing_users, event.channel_id, event.author_id);
  if (notify)
    notify_channel_message(s, ctx.address, event.channel_id, event.author_name, event.content,
                           event.attachment_name, event.sticker, mention);

  const std::string channel_id = event.channel_id;
  if (in_view) {
    if (!own) engine_control::note_message_in_active_channel(s, channel_id);
    models::Message message = std::move(static_cast<models::Message&>(event));
    message.reactions.clear();
    message.pinned_at.reset();
    auto messages = s->chat.messages.write();
    messages->push_back(std::move(message));
    if (s->chat.following_latest.peek() && messages->size() > kCutAt)
      messages->erase(messages->begin(), messages->end() - static_cast<std::ptrdiff_t>(kKeptWhileFollowing));
  } else if (!own && level != ChannelNotifyLevel::muted) {
    s->chat.unread_channels.write()->insert(channel_id);
    (*s->chat.unread_message_ids.write())[channel_id].push_back(event.id);
  }
  if (notify) engine_control::play_notification(s, models::notify_sound::Sound::message);
}

void on_open_server(models::LinkPreviewReady event, const EventContext& ctx) {
  const auto& s = ctx.state;
  if (!channel_open(s, event.channel_id) || !lists::has_id(s->chat.messages.peek(), event.message_id)) return;
  auto messages = s->chat.messages.write();
  lists::first_by_id(*messages, event.message_id)->link_preview = std::move(event.preview);
}

void on_open_server(models::UserTyping event, const EventContext& ctx) {
  const auto& s = ctx.state;
  if (own_user_id(s->server.current_auth()) == event.user_id) return;
  std::uint64_t stamp = 0;
  {
    auto marks = s->chat.typing_users.write();
    stamp = ++(*marks)[event.channel_id][event.user_id];
  }
  ui::spawn_root(
      expire_typing_mark(s->chat.typing_users, std::move(event.channel_id), std::move(event.user_id), stamp));
}

void on_open_server(models::MessageDeleted event, const EventContext& ctx) {
  const auto& s = ctx.state;
  if (!channel_open(s, event.channel_id)) return;
  auto messages = s->chat.messages.write();
  lists::remove_by_id(*messages, event.id);
  // Replies keep pointing at the deleted message but no longer quote it.
  for (auto& m : *messages) {
    if (!m.reply_to || m.reply_to->id != event.id) continue;
    m.reply_to->author_id.reset();
    m.reply_to->author_name.reset();
    m.reply_to->content.reset();
    m.reply_to->attachment_name.reset();
  }
}

void on_open_server(models::MessageEdited event, const EventContext& ctx) {
  const auto& s = ctx.state;
  if (!channel_open(s, event.channel_id)) return;
  auto messages = s->chat.messages.write();
  // The replies quote the new text, whether or not the message itself is loaded.
  for (auto& m : *messages)
    if (m.reply_to && m.reply_to->id == event.id && m.reply_to->author_name)
      m.reply_to->content = event.content;
  if (auto* m = lists::first_by_id(*messages, event.id)) {
    m->content = std::move(event.content);
    m->edited_at = std::move(event.edited_at);
    m->mentions_everyone = event.mentions_everyone;
  }
}

void on_open_server(models::ReactionAdded event, const EventContext& ctx) {
  apply_reaction(ctx.state, event.channel_id, event.message_id, event.emoji, event.user_id, true);
}

void on_open_server(models::ReactionRemoved event, const EventContext& ctx) {
  apply_reaction(ctx.state, event.channel_id, event.message_id, event.emoji, event.user_id, false);
}

void apply_reaction(const state::AppState& s, const std::string& channel_id, const std::string& message_id,
                    const std::string& emoji, const std::string& user_id, bool added) {
  if (!channel_open(s, channel_id)) return;
  auto messages = s->chat.messages.write();
  auto* message = lists::first_by_id(*messages, message_id);
  if (!message) return;
  auto& reactions = message->reactions;
  auto reaction = std::ranges::find(reactions, emoji, &models::Reaction::emoji);
  if (added) {
    if (reaction == reactions.end())
      reactions.push_back(models::Reaction{emoji, {user_id}});
    else if (std::ranges::find(reaction->user_ids, user_id) == reaction->user_ids.end())
      reaction->user_ids.push_back(user_id);
    return;
  }
  if (reaction == reactions.end()) return;
  std::erase(reaction->user_ids, user_id);
  if (reaction->user_ids.empty()) reactions.erase(reaction);
}

void on_open_server(models::MessagePinUpdated event, const EventContext& ctx) {
  const auto& s = ctx.state;
  if (channel_open(s, event.channel_id)) {
    auto messages = s->chat.messages.write();
    if (auto* m = lists::first_by_id(*messages, event.message_id)) m->pinned_at = std::move(event.pinned_at);
  }
  s->chat.pins_version.set(s->chat.pins_version.peek() + 1);
}

void on_any_server(const models::ChannelRead& event, const std::string& address, const state::AppState& s) {
  engine_control::notify::withdraw(s, desktop::notify::ChannelTarget{address, event.channel_id});
  const auto& open = s->server.active_server.peek();
  if (open && *open == address) {
    s->chat.unread_channels.write()->erase(event.channel_id);
    s->chat.channel_mentions.write()->erase(event.channel_id);
    return;
  }
  if (!s->server.server_unread.peek().contains(address)) return;
  auto unread = s->server.server_unread.write();
  auto& entry = unread->at(address);
  entry.channels.erase(event.channel_id);
  if (entry.channels.empty()) entry.mentions = 0;
}

void notify_channel_message(const state::AppState& s, const std::string& address,
                            const std::string& channel_id, const std::string& author_name,
                            const std::string& content, const std::optional<std::string>& attachment_name,
                            const std::optional<models::MessageSticker>& sticker, bool mention) {
  // Mostly the window has the focus and nothing shows: the title and the
  // body (which reads every member's name) are then not made at all.
  if (!engine_control::notify::message_shows(s, mention ? 2 : 1)) return;
  // The channel list is the open server's; a background server's channel is
  // named by the server label alone.
  std::optional<std::string> channel_name;
  if (is_open_server(s, address)) {
    const auto& channels = s->chat.channels.peek();
    auto it = std::ranges::find(channels, channel_id, &models::Channel::id);
    if (it != channels.end()) channel_name = it->name;
  }
  const std::string label = s->dm.server_label(address);
  std::string title = channel_name ? "#" + *channel_name + " · " + label : label;
  engine_control::notify::message(s, mention ? 2 : 1, desktop::notify::ChannelTarget{address, channel_id},
                                  author_name, std::move(title),
                                  notification_body(s, address, content, attachment_name, sticker));
}

}  // namespace kestrune::events
