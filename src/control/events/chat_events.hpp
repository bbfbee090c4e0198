#pragma once
// Chat events of the open server: new messages (mentions, unread marks,
// notifications, the message sound), link previews, edits, deletions, pins,
// reactions and typing notices; and read marks from the user's other devices,
// which apply to every server.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "events/context.hpp"
#include "models/message.hpp"
#include "models/ws_event.hpp"
#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::events {

using TypingMap = std::map<std::string, std::map<std::string, std::uint64_t>>;

void on_open_server(models::NewMessage event, const EventContext& ctx);
void on_open_server(models::LinkPreviewReady event, const EventContext& ctx);
void on_open_server(models::UserTyping event, const EventContext& ctx);
void on_open_server(models::MessageDeleted event, const EventContext& ctx);
void on_open_server(models::MessageEdited event, const EventContext& ctx);
void on_open_server(models::ReactionAdded event, const EventContext& ctx);
void on_open_server(models::ReactionRemoved event, const EventContext& ctx);
void on_open_server(models::MessagePinUpdated event, const EventContext& ctx);

// Every server: the channel was read on another device.
void on_any_server(const models::ChannelRead& event, const std::string& address,
                   const state::AppState& state);

// The user's typing mark in the channel goes; an emptied channel goes too.
void clear_typing(const state::Field<TypingMap>& typing, const std::string& channel_id,
                  const std::string& user_id);

// One user's reaction, added or removed, on a message of the open channel.
void apply_reaction(const state::AppState& state, const std::string& channel_id,
                    const std::string& message_id, const std::string& emoji, const std::string& user_id,
                    bool added);

// Posts the desktop notification of a channel message (the notification
// service decides from the user's settings whether it shows). Mentions are
// shown with the names of the members of the server at `address`.
void notify_channel_message(const state::AppState& state, const std::string& address,
                            const std::string& channel_id, const std::string& author_name,
                            const std::string& content, const std::optional<std::string>& attachment_name,
                            const std::optional<models::MessageSticker>& sticker, bool mention);

}  // namespace kestrune::events
