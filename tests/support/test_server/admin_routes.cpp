// Administration: the server's settings and icon, invites, the backup, roles
// and their members, bans, password resets and deleting members, and the
// channel structure (channels, categories, their order and access). Each
// change is kept in memory and pushed to every event socket as a real server
// pushes it.

#include "support/test_server/impl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// Measured in bytes by fits_name, unlike the user name limit, which counts characters.
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMinPassword = 8;
// Decimal units, both ends included: 1,000,000 bytes is accepted and 999,999 is not. The upper
// limit is 1,024,000,000,000 bytes, which needs the 64-bit arithmetic that the ull suffix gives.
constexpr std::uint64_t kMinUploadLimit = 1'000'000;
constexpr std::uint64_t kMaxUploadLimit = 1024ull * 1'000'000'000;

bool fits_name(const std::string& name) { return !name.empty() && name.size() <= kMaxName; }

// An optional string member: absent, null or a string; none otherwise.
std::optional<std::optional<std::string>> nullable_text(const nlohmann::json& body, const char* key) {
  // The two layers carry different answers. An empty outer optional means the member has the wrong
  // type; a filled outer one with an empty inner one means absent or null. Returning plain
  // std::nullopt for null would turn it into an error.
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) return std::nullopt;
  return std::optional<std::string>(found->get<std::string>());
}

// ---- settings ----

Reply patch_settings(Impl& impl, const Request& r, const models::UserEntry&) {
  // Every field is optional, and each is checked and written to the copy in turn. If the name is
  // good but the upload limit is not, the early return drops the copy and the name stays as it was
  // too.
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  // On a copy: a refused change changes nothing.
  models::ServerInfo info = impl.world.info;
  if (auto name = text_of(*body, "name")) {
    if (!fits_name(*name)) return Reply::text("The name must be 1 to 100 characters.", 400);
    info.name = *name;
  }
  if (auto limit = body->find("max_upload_bytes"); limit != body->end()) {
    // The type test comes first so that get runs only on a number. nlohmann parses a non-negative
    // integer as unsigned, so negative numbers, fractions and strings all end in the 422.
    if (!limit->is_number_unsigned() || limit->get<std::uint64_t>() < kMinUploadLimit ||
        limit->get<std::uint64_t>() > kMaxUploadLimit)
      return Reply::status_only(422);
    info.max_upload_bytes = limit->get<std::uint64_t>();
  }
  if (auto mode = text_of(*body, "registration_mode")) {
    if (*mode != "open" && *mode != "invite" && *mode != "closed")
      return Reply::text("The mode is open, invite or closed.", 400);
    info.registration_mode = *mode;
  }
  // The single point where the change takes effect. register_account reads registration_mode from
  // here, so a new mode counts from the next registration. The event carries just the name and the
  // icon flag; the other settings go back in the reply alone.
  impl.world.info = info;
  impl.broadcast(models::ServerUpdated{info.name, info.has_avatar});
  return json_reply(info);
}

// The picture is kept in uploads under the path of this route, so a second upload replaces the
// first. The size must be checked before the body is moved out of the part.
Reply upload_icon(Impl& impl, const Request& r, const models::UserEntry&) {
  auto part = upload_part(r);
  if (!part) return Reply::text("the body must be multipart/form-data with a picture", 400);
  if (part->body.size() > kMaxPicture) return Reply::status_only(413);
  impl.uploads["/api/v1/settings/avatar"] =
      File{part->content_type.empty() ? "image/png" : part->content_type,
           std::make_shared<const std::string>(std::move(part->body))};
  impl.world.info.has_avatar = true;
  impl.broadcast(models::ServerUpdated{impl.world.info.name, true});
  return Reply::status_only(200);
}

// ---- invites ----

Reply create_invite(Impl& impl, const Request& r, const models::UserEntry&) {
  // A missing or unreadable body counts as an empty object, so a bare POST makes an invite with
  // neither limit set. The invite stays local until both limits have passed, so a refused form
  // lists nothing.
  const auto body = object_body(r).value_or(nlohmann::json::object());
  models::Invite invite;
  invite.code = impl.dice.invite_code();
  invite.created_at = now_text();
  // Null means the same as leaving the field out: no limit. Zero, negative numbers and fractions
  // are refused rather than read as unlimited.
  if (auto uses = body.find("max_uses"); uses != body.end() && !uses->is_null()) {
    if (!uses->is_number_integer() || uses->get<std::int64_t>() < 1)
      return Reply::text("max_uses must be a positive number.", 400);
    invite.max_uses = uses->get<std::int64_t>();
  }
  if (auto hours = body.find("expires_in_hours"); hours != body.end() && !hours->is_null()) {
    if (!hours->is_number_integer() || hours->get<std::int64_t>() < 1)
      return Reply::text("expires_in_hours must be a positive number.", 400);
    // The sum is cut to whole seconds for the timestamp. With expires_in_hours of 24, the invite
    // ends one day after the server's current clock time.
    invite.expires_at = timestamp(std::chrono::time_point_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() + std::chrono::hours(hours->get<std::int64_t>())));
  }
  impl.world.invites.push_back(invite);
  // The invites route answers from this cached text, so whatever changes world.invites has to
  // reset it, or the next GET would show the old list.
  impl.invites_answer.reset();
  return json_reply(invite);
}

Reply delete_invite(Impl& impl, const Request& r, const models::UserEntry&) {
  // Segments count from 0: api, v1, admin, invites, then the code at 4. Routes directly under
  // /api/v1, such as roles or channels, have their id at 3.
  const std::string code = segments(r).at(4);
  impl.invites_answer.reset();
  // erase_if returns how many entries it removed, so an unknown code becomes a 404.
  return Reply::status_only(
      std::erase_if(impl.world.invites, [&](const auto& i) { return i.code == code; }) ? 204 : 404);
}

// A small JSON file of what the server holds, without secrets.
Reply backup(Impl& impl, const Request&, const models::UserEntry&) {
  // Users are written field by field rather than serialised whole, so a field added to UserEntry
  // does not reach the backup by itself. Messages appear only as a total over all channels.
  nlohmann::json users = nlohmann::json::array();
  for (const auto& user : impl.world.users)
    users.push_back({{"id", user.id}, {"username", user.username}, {"role_ids", user.role_ids}});
  std::size_t messages = 0;
  for (const auto& [channel, history] : impl.world.messages) messages += history.size();
  const nlohmann::json file = {
      {"kind", "kestrune-test-server backup"},
      {"made_at", now_text()},
      {"settings", kestrune::json::to_value<nlohmann::json>(impl.world.info)},
      {"categories", kestrune::json::to_value<nlohmann::json>(impl.world.categories)},
      {"channels", kestrune::json::to_value<nlohmann::json>(impl.world.channels)},
      {"roles", kestrune::json::to_value<nlohmann::json>(impl.world.roles)},
      {"users", users},
      {"message_count", messages},
  };
  Reply reply = bytes_reply("application/json", file.dump(2));
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"kestrune-backup.json\"");
  return reply;
}

// ---- roles and members ----

models::Role* find_role(Impl& impl, std::string_view id) {
  // The pointer leads into world.roles itself, so writing through it changes the stored role. It
  // is null for an unknown id, and adding, erasing or sorting roles can make it stale;
  // find_channel and find_category work the same way on their lists.
  auto found = std::ranges::find(impl.world.roles, id, &models::Role::id);
  return found == impl.world.roles.end() ? nullptr : &*found;
}

// Call this after role_ids has changed, since the first event sends the list as it stands. The
// second names only the user, without the permissions.
void roles_changed(Impl& impl, models::UserEntry& user) {
  impl.broadcast(models::UserRolesUpdated{user.id, user.role_ids});
  impl.broadcast(models::UserPermissionsUpdated{{user.id}});
}

Reply create_role(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  const std::string name = body ? text_of(*body, "name").value_or("") : "";
  if (!fits_name(name)) return Reply::text("The name must be 1 to 100 characters.", 400);
  models::Role role;
  role.id = impl.dice.uuid();
  role.name = name;
  role.color = models::safe_color(text_of(*body, "color").value_or("#99aab5"));
  // The new role goes to the end: with three roles at 0, 1 and 2 it gets position 3.
  role.position = static_cast<std::int64_t>(impl.world.roles.size());
  role.permissions = {"send_messages"};
  impl.world.roles.push_back(role);
  impl.broadcast(models::RoleCreated{role});
  return json_reply(role);
}

Reply update_role(Impl& impl, const Request& r, const models::UserEntry&) {
  models::Role* role = find_role(impl, segments(r).at(3));
  if (!role) return Reply::status_only(404);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  // Edited as a copy, so a permissions value that is not a list also discards a name or colour
  // accepted before it.
  models::Role changed = *role;
  if (auto name = text_of(*body, "name")) {
    if (!fits_name(*name)) return Reply::text("The name must be 1 to 100 characters.", 400);
    changed.name = *name;
  }
  if (auto color = text_of(*body, "color")) changed.color = models::safe_color(*color);
  if (auto permissions = body->find("permissions"); permissions != body->end()) {
    if (!permissions->is_array()) return Reply::text("permissions must be a list", 400);
    // The sent list replaces the old one. Entries that are not strings are skipped and repeats
    // dropped, keeping first appearances in order: ["a", 5, "b", "a"] becomes ["a", "b"].
    std::vector<std::string> names;
    for (const auto& p : *permissions)
      if (p.is_string() && std::ranges::find(names, p.get<std::string>()) == names.end())
        names.push_back(p.get<std::string>());
    changed.permissions = std::move(names);
  }
  *role = changed;
  impl.broadcast(models::RoleUpdated{changed});
  // Everyone holding the role is told, even if only its name or colour changed, as the old and new
  // permissions are not compared.
  for (auto& user : impl.world.users)
    if (std::ranges::find(user.role_ids, changed.id) != user.role_ids.end())
      impl.broadcast(models::UserPermissionsUpdated{{user.id}});
  return json_reply(changed);
}

Reply delete_role(Impl& impl, const Request& r, const models::UserEntry&) {
  const std::string id = segments(r).at(3);
  if (!find_role(impl, id)) return Reply::status_only(404);
  // After this erase a pointer from find_role could no longer be trusted, which is why the handler
  // keeps the id as its own string and works with that.
  std::erase_if(impl.world.roles, [&](const auto& role) { return role.id == id; });
  impl.broadcast(models::RoleDeleted{{id}});
  // Role ids are also held by users and by channel access lists, so both are cleared of it. Only
  // users who really had the role cause events.
  for (auto& user : impl.world.users)
    if (std::erase(user.role_ids, id) > 0) roles_changed(impl, user);
  for (auto& [channel, access] : impl.world.access) std::erase(access.role_ids, id);
  return Reply::status_only(204);
}

Reply reorder_roles(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  if (!body || !(*body)["roles"].is_array()) return Reply::text("roles must be a list", 400);
  // Every entry is checked before any role moves: a refused order changes nothing.
  std::vector<std::pair<models::Role*, std::int64_t>> moves;
  for (const auto& entry : (*body)["roles"]) {
    if (!entry.is_object() || !entry.contains("position") || !entry["position"].is_number_integer())
      return Reply::text("each role needs an id and a position", 400);
    models::Role* role = find_role(impl, text_of(entry, "id").value_or(""));
    if (!role) return Reply::status_only(404);
    // Keeping pointers is fine here because the role list does not change until all entries have
    // been read.
    moves.emplace_back(role, entry["position"].get<std::int64_t>());
  }
  // Must come before the sort: sorting moves roles between slots, and the saved pointers would
  // then lead to other roles.
  for (const auto& [role, position] : moves) role->position = position;
  // Roles left out of the request keep their position, and ties keep their earlier order. With A
  // at 0, B at 1 and C at 2, moving only C to 0 gives A, C, B.
  std::ranges::stable_sort(impl.world.roles, {}, &models::Role::position);
  for (const auto& role : impl.world.roles) impl.broadcast(models::RoleUpdated{role});
  return Reply::status_only(204);
}

// Giving a role the member already has answers 204 without any event, so repeating the request is
// harmless. A body that cannot be read leaves user null and gets the same 404 as an unknown
// member.
Reply assign_role(Impl& impl, const Request& r, const models::UserEntry&) {
  const models::Role* role = find_role(impl, segments(r).at(3));
  const auto body = object_body(r);
  models::UserEntry* user = body ? impl.member(text_of(*body, "user_id").value_or("")) : nullptr;
  if (!role || !user) return Reply::status_only(404);
  if (std::ranges::find(user->role_ids, role->id) == user->role_ids.end()) {
    user->role_ids.push_back(role->id);
    roles_changed(impl, *user);
  }
  return Reply::status_only(204);
}

Reply remove_role_member(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto parts = segments(r);
  models::UserEntry* user = impl.member(parts.at(5));
  if (!find_role(impl, parts.at(3)) || !user) return Reply::status_only(404);
  // The events go out only if the member had the role; otherwise the answer is still 204.
  if (std::erase(user->role_ids, parts.at(3)) > 0) roles_changed(impl, *user);
  return Reply::status_only(204);
}

// The member a members' route names, unless it is the caller (no one bans
// or deletes themself here); the refusal otherwise.
std::expected<models::UserEntry*, Reply> other_member(Impl& impl, const Request& r,
                                                      const models::UserEntry& me) {
  // On success the pointer is never null, so ban and delete_member need only test the expected and
  // can pass its error on as their reply.
  models::UserEntry* user = impl.member(segments(r).at(3));
  if (!user) return std::unexpected(Reply::status_only(404));
  if (user->id == me.id) return std::unexpected(Reply::text("You cannot do that to yourself.", 400));
  return user;
}

// Serves both the ban and the unban route through the flag. login and key_login read the same
// field and refuse a banned user with a 403.
Reply ban(Impl& impl, const Request& r, const models::UserEntry& me, bool banned) {
  auto user = other_member(impl, r, me);
  if (!user) return user.error();
  (*user)->banned = banned;
  if (banned) {
    // Sent before the sockets close, so that the banned member's own client is still connected to
    // receive it.
    impl.broadcast(models::UserBanned{{(*user)->id}});
    impl.close_sockets((*user)->id);
  } else {
    impl.broadcast(models::UserUnbanned{{(*user)->id}});
  }
  return Reply::status_only(204);
}

Reply delete_member(Impl& impl, const Request& r, const models::UserEntry& me) {
  auto user = other_member(impl, r, me);
  if (!user) return user.error();
  // Copied because the steps below need the id after the user entry, and the pointer to it, are
  // gone.
  const std::string id = (*user)->id;
  // Out of the call while still listed; told before the sockets close, so
  // the member's own client hears it and signs out.
  impl.leave_voice(**user);
  impl.broadcast(models::UserDeleted{{id}});
  impl.close_sockets(id);
  // Tokens and keys both map to the user id, so they are searched by value. With the key gone from
  // the index, the same ID is unknown to key_login again and can register a new account.
  std::erase_if(impl.tokens, [&](const auto& entry) { return entry.second == id; });
  std::erase_if(impl.keys, [&](const auto& entry) { return entry.second == id; });
  std::erase_if(impl.world.users, [&](const auto& u) { return u.id == id; });
  return Reply::status_only(204);
}

// Needs no current password, unlike change_password, and returns no token. It writes the same
// passwords table, so the next sign-in of that member is checked against the new value.
Reply reset_password(Impl& impl, const Request& r, const models::UserEntry&) {
  models::UserEntry* user = impl.member(segments(r).at(3));
  if (!user) return Reply::status_only(404);
  const auto body = object_body(r);
  const std::string fresh = body ? text_of(*body, "new_password").value_or("") : "";
  if (fresh.size() < kMinPassword) return Reply::text("Passwords must be at least 8 characters.", 400);
  impl.passwords[user->id] = fresh;
  return Reply::status_only(204);
}

// ---- channels and categories ----

models::Channel* find_channel(Impl& impl, std::string_view id) {
  auto found = std::ranges::find(impl.world.channels, id, &models::Channel::id);
  return found == impl.world.channels.end() ? nullptr : &*found;
}

models::Category* find_category(Impl& impl, std::string_view id) {
  auto found = std::ranges::find(impl.world.categories, id, &models::Category::id);
  return found == impl.world.categories.end() ? nullptr : &*found;
}

// Reads the fields a channel form sends into `channel`; the refusal when one is wrong.
std::optional<Reply> read_channel_form(Impl& impl, const nlohmann::json& body, models::Channel& channel) {
  // Fields are written as they are read, so a refusal can leave channel half changed. Callers
  // therefore pass a local object and store it only when nothing was refused.
  if (auto name = text_of(body, "name")) {
    if (!fits_name(*name)) return Reply::text("The name must be 1 to 100 characters.", 400);
    channel.name = *name;
  }
  // Checked with contains first because nullable_text treats absent and null alike. Absent must
  // keep the present category, while null takes the channel out of it.
  if (body.contains("category_id")) {
    auto category = nullable_text(body, "category_id");
    // A value of the wrong type and an id of no known category are both answered with 404; null
    // passes, as it needs no category to exist.
    if (!category || (*category && !find_category(impl, **category))) return Reply::status_only(404);
    channel.category_id = *category;
  }
  if (auto description = text_of(body, "description"))
    channel.description = description->empty() ? std::nullopt : description;
  // A value that is not a boolean is ignored rather than refused, leaving the channel as it was.
  if (auto hidden = body.find("private"); hidden != body.end() && hidden->is_boolean())
    channel.private_ = hidden->get<bool>();
  return std::nullopt;
}

Reply create_channel(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  models::Channel channel;
  channel.id = impl.dice.uuid();
  channel.kind = text_of(*body, "kind").value_or("text");
  if (channel.kind != "text" && channel.kind != "voice") return Reply::text("kind is text or voice", 400);
  channel.created_at = now_text();
  channel.position = static_cast<std::int64_t>(impl.world.channels.size());
  if (auto refusal = read_channel_form(impl, *body, channel)) return *refusal;
  // Only creation insists on a name: read_channel_form accepts a form without one, which is right
  // for an update but would leave a new channel nameless.
  if (channel.name.empty()) return Reply::text("The name must be 1 to 100 characters.", 400);
  impl.world.channels.push_back(channel);
  // The subscript alone creates an empty history for a text channel, so that loops over messages,
  // such as the read marks in add_member, include it. Voice channels get none.
  if (channel.kind == "text") impl.world.messages[channel.id];
  impl.broadcast(models::ChannelCreated{channel});
  return json_reply(channel);
}

Reply update_channel(Impl& impl, const Request& r, const models::UserEntry&) {
  models::Channel* channel = find_channel(impl, segments(r).at(3));
  if (!channel) return Reply::status_only(404);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  // The kind cannot change here, because read_channel_form does not read it; a "kind" in the body
  // has no effect.
  models::Channel changed = *channel;
  if (auto refusal = read_channel_form(impl, *body, changed)) return *refusal;
  *channel = changed;
  impl.broadcast(models::ChannelUpdated{changed});
  return json_reply(changed);
}

Reply delete_channel(Impl& impl, const Request& r, const models::UserEntry&) {
  const std::string id = segments(r).at(3);
  if (!find_channel(impl, id)) return Reply::status_only(404);
  std::erase_if(impl.world.channels, [&](const auto& c) { return c.id == id; });
  impl.world.messages.erase(id);
  impl.world.access.erase(id);
  // Members still in the deleted voice channel are taken out of it before ChannelDeleted is sent,
  // so clients hear of them leaving while they still know the channel.
  for (auto& user : impl.world.users)
    if (user.voice_channel_id == id) impl.leave_voice(user);
  impl.broadcast(models::ChannelDeleted{{id}});
  return Reply::status_only(204);
}

Reply reorder_channels(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  if (!body || !(*body)["channels"].is_array()) return Reply::text("channels must be a list", 400);
  auto positions = kestrune::json::from_value<std::vector<api::ChannelPosition>>((*body)["channels"]);
  if (!positions) return Reply::text(positions.error().message(), 400);
  // All ids are checked in a pass of their own, so one unknown channel or category refuses the
  // whole order before anything has moved.
  for (const auto& p : *positions)
    if (!find_channel(impl, p.id) || (p.category_id && !find_category(impl, *p.category_id)))
      return Reply::status_only(404);
  // Only the position fields change; the list itself is not sorted, unlike the roles. An event
  // goes out for each channel in the request, and channels not named there stay as they are.
  for (const auto& p : *positions) {
    models::Channel* channel = find_channel(impl, p.id);
    channel->position = p.position;
    if ((*body)["channels"].is_array()) channel->category_id = p.category_id;
    impl.broadcast(models::ChannelUpdated{*channel});
  }
  return Reply::status_only(204);
}

Reply set_access(Impl& impl, const Request& r, const models::UserEntry&) {
  const std::string id = segments(r).at(3);
  if (!find_channel(impl, id)) return Reply::status_only(404);
  auto access = kestrune::json::from_str<models::ChannelAccess>(r.body);
  if (!access) return Reply::text(access.error().message(), 400);
  // Replaces the whole access record rather than merging, so the client has to send the complete
  // lists each time.
  impl.world.access[id] = *access;
  // Who may see the channel changed: every client loads its list again.
  impl.broadcast(models::ChannelUpdated{*find_channel(impl, id)});
  return Reply::status_only(204);
}

Reply create_category(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  const std::string name = body ? text_of(*body, "name").value_or("") : "";
  if (!fits_name(name)) return Reply::text("The name must be 1 to 100 characters.", 400);
  models::Category category{impl.dice.uuid(), name, static_cast<std::int64_t>(impl.world.categories.size()),
                            now_text()};
  impl.world.categories.push_back(category);
  impl.broadcast(models::CategoryCreated{category});
  return json_reply(category);
}

// The name is the only field to change and is required. As it is checked before the write, the
// category can be edited in place without a copy.
Reply update_category(Impl& impl, const Request& r, const models::UserEntry&) {
  models::Category* category = find_category(impl, segments(r).at(3));
  if (!category) return Reply::status_only(404);
  const auto body = object_body(r);
  const std::string name = body ? text_of(*body, "name").value_or("") : "";
  if (!fits_name(name)) return Reply::text("The name must be 1 to 100 characters.", 400);
  category->name = name;
  impl.broadcast(models::CategoryUpdated{*category});
  return json_reply(*category);
}

Reply delete_category(Impl& impl, const Request& r, const models::UserEntry&) {
  const std::string id = segments(r).at(3);
  if (!find_category(impl, id)) return Reply::status_only(404);
  std::erase_if(impl.world.categories, [&](const auto& c) { return c.id == id; });
  // Its channels stay, outside any category.
  for (auto& channel : impl.world.channels) {
    // Each freed channel is announced before CategoryDeleted below, so a client applying the
    // events in order never has a channel pointing at a category it has already dropped.
    if (channel.category_id != id) continue;
    channel.category_id.reset();
    impl.broadcast(models::ChannelUpdated{channel});
  }
  impl.broadcast(models::CategoryDeleted{{id}});
  return Reply::status_only(204);
}

Reply reorder_categories(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  if (!body || !(*body)["categories"].is_array()) return Reply::text("categories must be a list", 400);
  // Collected first and applied after the loop, so a bad entry late in the list leaves the earlier
  // ones unmoved too.
  std::vector<std::pair<models::Category*, std::int64_t>> moves;
  for (const auto& entry : (*body)["categories"]) {
    if (!entry.is_object()) return Reply::text("each category needs an id and a position", 400);
    models::Category* category = find_category(impl, text_of(entry, "id").value_or(""));
    if (!category) return Reply::status_only(404);
    if (!entry.contains("position") || !entry["position"].is_number_integer())
      return Reply::text("each category needs a position", 400);
    moves.emplace_back(category, entry["position"].get<std::int64_t>());
  }
  for (const auto& [category, position] : moves) category->position = position;
  // Every category is sent, not only the moved ones. The stored list keeps its old sequence, so
  // the position field is what tells the order.
  for (const auto& category : impl.world.categories) impl.broadcast(models::CategoryUpdated{category});
  return Reply::status_only(204);
}

}  // namespace

void add_admin_routes(Impl& impl) {
  // Binds impl so that each line below reads as permission, method, pattern and handler. A handler
  // gets impl as its first argument, so plain functions and lambdas without captures both fit.
  const auto with = [&impl](std::string_view permission, const char* method, const char* pattern,
                            auto handler) { impl.permitted_route(permission, method, pattern, handler); };
  with(kAdminOnly, "PATCH", "/api/v1/settings", patch_settings);
  with(kAdminOnly, "POST", "/api/v1/settings/avatar", upload_icon);
  // Builds the text on the first request and answers from it until create_invite or delete_invite
  // resets it.
  with(kAdminOnly, "GET", "/api/v1/admin/invites", [](Impl& i, const Request&, const models::UserEntry&) {
    if (!i.invites_answer) i.invites_answer = kestrune::json::to_string(i.world.invites);
    return Reply::json(*i.invites_answer);
  });
  with(kAdminOnly, "POST", "/api/v1/admin/invites", create_invite);
  with(kAdminOnly, "DELETE", "/api/v1/admin/invites/*", delete_invite);
  with(kAdminOnly, "GET", "/api/v1/admin/backup", backup);

  with("manage_roles", "POST", "/api/v1/roles", create_role);
  // The latest matching route wins: each "reorder" after the pattern it would match.
  with("manage_roles", "PATCH", "/api/v1/roles/*", update_role);
  with("manage_roles", "PATCH", "/api/v1/roles/reorder", reorder_roles);
  with("manage_roles", "DELETE", "/api/v1/roles/*", delete_role);
  with("manage_roles", "POST", "/api/v1/roles/*/members", assign_role);
  with("manage_roles", "DELETE", "/api/v1/roles/*/members/*", remove_role_member);

  // ban takes a fourth argument that the common handler form lacks, so two small lambdas fix it to
  // true here and to false for unban.
  with("manage_members", "POST", "/api/v1/users/*/ban",
       [](Impl& i, const Request& r, const models::UserEntry& me) { return ban(i, r, me, true); });
  with("manage_members", "POST", "/api/v1/users/*/unban",
       [](Impl& i, const Request& r, const models::UserEntry& me) { return ban(i, r, me, false); });
  with("manage_members", "DELETE", "/api/v1/users/*", delete_member);
  with(kAdminOnly, "POST", "/api/v1/users/*/reset_password", reset_password);

  with("manage_channels", "POST", "/api/v1/channels", create_channel);
  with("manage_channels", "PATCH", "/api/v1/channels/*", update_channel);
  with("manage_channels", "PATCH", "/api/v1/channels/reorder", reorder_channels);
  with("manage_channels", "DELETE", "/api/v1/channels/*", delete_channel);
  with("manage_channels", "PUT", "/api/v1/channels/*/access", set_access);
  with("manage_channels", "POST", "/api/v1/categories", create_category);
  with("manage_channels", "PATCH", "/api/v1/categories/*", update_category);
  with("manage_channels", "PATCH", "/api/v1/categories/reorder", reorder_categories);
  with("manage_channels", "DELETE", "/api/v1/categories/*", delete_category);
}

}  // namespace kestrune::testing::test_server
