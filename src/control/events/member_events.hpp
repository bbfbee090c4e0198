#pragma once
// Member and presence events of the open server: presence, device, status
// text, names, profile, avatar, DM key, voice link, bans and deletions. A ban
// or deletion of the own account signs out of that server.

#include "events/context.hpp"
#include "models/ws_event.hpp"

namespace kestrune::events {

void on_open_server(models::UserOnline event, const EventContext& ctx);
void on_open_server(models::UserOffline event, const EventContext& ctx);
void on_open_server(models::UserPresenceUpdated event, const EventContext& ctx);
void on_open_server(models::UserStatusTextUpdated event, const EventContext& ctx);
void on_open_server(models::UserDeviceUpdated event, const EventContext& ctx);
void on_open_server(models::VoiceLinkUpdated event, const EventContext& ctx);
void on_open_server(models::UsernameUpdated event, const EventContext& ctx);
void on_open_server(models::ProfileUpdated event, const EventContext& ctx);
void on_open_server(models::IdNameUpdated event, const EventContext& ctx);
void on_open_server(models::UserAvatarUpdated event, const EventContext& ctx);
void on_open_server(models::DmKeyUpdated event, const EventContext& ctx);
void on_open_server(models::UserBanned event, const EventContext& ctx);
void on_open_server(models::UserUnbanned event, const EventContext& ctx);
void on_open_server(models::UserDeleted event, const EventContext& ctx);

}  // namespace kestrune::events
