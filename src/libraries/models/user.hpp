#pragma once
// Server accounts: `UserEntry` as the users list gives it, and `OnlineUser`,
// the member row of the open server made from it (no JSON form of its own).

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace kestrune::models {

struct UserEntry {
  std::string id;
  std::string username;
  std::string role;  // "admin" marks an administrator
  bool online = false;
  std::optional<std::string> voice_channel_id;
  std::vector<std::string> role_ids;
  bool has_avatar = false;
  std::string created_at;
  bool muted = false;
  bool deafened = false;
  bool banned = false;
  std::string status;  // "online", "away", "busy", "invisible"
  std::optional<std::string> status_text;
  bool mobile = false;
  bool voice_link_lost = false;
  std::optional<std::string> dm_public_key;
  std::optional<std::string> tagline;
  std::optional<std::string> bio;
  std::optional<std::string> id_name;
  std::optional<std::string> id_key;

  bool operator==(const UserEntry&) const = default;
};

// "online"
[[nodiscard]] std::string default_status();

// The same twenty fields; equal when every field is (role ids in order).
struct OnlineUser : UserEntry {
  // Every field moved over unchanged.
  [[nodiscard]] static OnlineUser from_entry(UserEntry entry);
  // The row appended for a "user_online" that names a user no row has.
  [[nodiscard]] static OnlineUser announced(std::string id, std::string username, std::string role,
                                            bool mobile);

  bool operator==(const OnlineUser&) const = default;
};

// The member list of the open server: every entry, in the server's order.
[[nodiscard]] std::vector<OnlineUser> member_rows(std::vector<UserEntry> entries);

constexpr auto describe(json::Type<UserEntry>) {
  using U = UserEntry;
  return json::record<U>(
      "UserEntry", json::required("id", &U::id), json::required("username", &U::username),
      json::required("role", &U::role), json::required("online", &U::online),
      json::optional("voice_channel_id", &U::voice_channel_id), json::with_default("role_ids", &U::role_ids),
      json::with_default("has_avatar", &U::has_avatar), json::with_default("created_at", &U::created_at),
      json::with_default("muted", &U::muted), json::with_default("deafened", &U::deafened),
      json::with_default("banned", &U::banned), json::with_default("status", &U::status, &default_status),
      json::with_default("status_text", &U::status_text), json::with_default("mobile", &U::mobile),
      json::with_default("voice_link_lost", &U::voice_link_lost),
      json::with_default("dm_public_key", &U::dm_public_key), json::with_default("tagline", &U::tagline),
      json::with_default("bio", &U::bio), json::with_default("id_name", &U::id_name),
      json::with_default("id_key", &U::id_key));
}

}  // namespace kestrune::models
