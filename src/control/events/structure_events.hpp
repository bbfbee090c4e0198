#pragma once
// Structure events of the open server: soundboard clips, custom emoji,
// sticker packs, channels, categories, the server's name and avatar, roles
// and permissions, so that the screens follow the server without reloading.

#include <atomic>
#include <cstdint>
#include <string>

#include "events/context.hpp"
#include "models/ws_event.hpp"

namespace kestrune::events {

void on_open_server(models::SoundboardCreated event, const EventContext& ctx);
void on_open_server(models::SoundboardUpdated event, const EventContext& ctx);
void on_open_server(models::SoundboardDeleted event, const EventContext& ctx);
void on_open_server(models::EmojiCreated event, const EventContext& ctx);
void on_open_server(models::EmojiDeleted event, const EventContext& ctx);
void on_open_server(models::StickersUpdated event, const EventContext& ctx);
void on_open_server(models::SoundboardPlayed event, const EventContext& ctx);
void on_open_server(models::ChannelCreated event, const EventContext& ctx);
void on_open_server(models::ChannelUpdated event, const EventContext& ctx);
void on_open_server(models::ChannelDeleted event, const EventContext& ctx);
void on_open_server(models::CategoryCreated event, const EventContext& ctx);
void on_open_server(models::CategoryUpdated event, const EventContext& ctx);
void on_open_server(models::CategoryDeleted event, const EventContext& ctx);
void on_open_server(models::ServerUpdated event, const EventContext& ctx);
void on_open_server(models::RoleCreated event, const EventContext& ctx);
void on_open_server(models::RoleUpdated event, const EventContext& ctx);
void on_open_server(models::RoleDeleted event, const EventContext& ctx);
void on_open_server(models::UserRolesUpdated event, const EventContext& ctx);
void on_open_server(models::UserPermissionsUpdated event, const EventContext& ctx);

// When the user's voice channel is `channel_id`, shows the clip as just
// played for 0.7 s.
void flash_soundboard_clip(const state::AppState& state, const std::string& channel_id, std::string clip_id);

// The server's avatar picture is new: its has-avatar flag and a fresh version
// for the avatar address (raised on every update, changed or not).
void note_server_avatar(const state::AppState& state, const std::string& address, bool has_avatar);

// Stamps that tell a soundboard flash from a later one of the same member;
// unique for the life of the process.
inline std::atomic<std::uint64_t> NEXT_GEN{0};

}  // namespace kestrune::events
