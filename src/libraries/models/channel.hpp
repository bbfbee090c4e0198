#pragma once
// A server's structure as its REST API gives it: channels, categories, roles
// and invite codes. Read only; the channel, category and role push events
// carry the same keys (ws_event.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace kestrune::models {

struct Channel {
  std::string id;
  std::string name;
  std::string kind;  // "text", "voice", or whatever the server sends, kept as sent
  std::int64_t position = 0;
  std::optional<std::string> category_id;
  bool private_ = false;
  std::optional<std::string> description;
  std::string created_at;

  bool operator==(const Channel&) const = default;
};

struct Category {
  std::string id;
  std::string name;
  std::int64_t position = 0;
  std::string created_at;

  bool operator==(const Category&) const = default;
};

struct Role {
  std::string id;
  std::string name;
  std::string color;          // always "#" and 3 or 6 hex digits (safe_color)
  std::int64_t position = 0;  // lower is higher
  std::vector<std::string> permissions;

  bool operator==(const Role&) const = default;
};

struct Invite {
  std::string code;
  std::string created_at;
  std::optional<std::string> expires_at;
  std::optional<std::int64_t> max_uses;
  std::int64_t uses = 0;

  bool operator==(const Invite&) const = default;
};

// The colour to store for a role: `color` unchanged when it is "#" and 3 or 6
// ASCII hex digits, else "#99aab5". Role colours end up in style attributes,
// so nothing else gets through.
[[nodiscard]] std::string safe_color(std::string color);

// ---- JSON declarations; the push events reuse these key lists ----

inline constexpr auto channel_fields =
    std::tuple(json::required("id", &Channel::id), json::required("name", &Channel::name),
               json::required("kind", &Channel::kind), json::required("position", &Channel::position),
               json::with_default("category_id", &Channel::category_id),
               json::with_default("private", &Channel::private_),
               json::with_default("description", &Channel::description),
               json::required("created_at", &Channel::created_at));

inline constexpr auto category_fields = std::tuple(
    json::required("id", &Category::id), json::required("name", &Category::name),
    json::required("position", &Category::position), json::required("created_at", &Category::created_at));

inline constexpr auto role_fields = std::tuple(
    json::required("id", &Role::id), json::required("name", &Role::name),
    json::required("color", &Role::color).after_read(&safe_color),
    json::required("position", &Role::position), json::required("permissions", &Role::permissions));

constexpr auto describe(json::Type<Channel>) { return json::record_from<Channel>("Channel", channel_fields); }
constexpr auto describe(json::Type<Category>) {
  return json::record_from<Category>("Category", category_fields);
}
constexpr auto describe(json::Type<Role>) { return json::record_from<Role>("Role", role_fields); }

constexpr auto describe(json::Type<Invite>) {
  return json::record<Invite>(
      "Invite", json::required("code", &Invite::code), json::required("created_at", &Invite::created_at),
      json::with_default("expires_at", &Invite::expires_at),
      json::with_default("max_uses", &Invite::max_uses), json::required("uses", &Invite::uses));
}

// Who may enter a private channel; read from and written to
// "/api/v1/channels/{id}/access" in this order.
struct ChannelAccess {
  std::vector<std::string> role_ids;
  std::vector<std::string> user_ids;
  bool operator==(const ChannelAccess&) const = default;
};
constexpr auto describe(json::Type<ChannelAccess>) {
  return json::record<ChannelAccess>("ChannelAccess", json::required("role_ids", &ChannelAccess::role_ids),
                                     json::required("user_ids", &ChannelAccess::user_ids));
}

}  // namespace kestrune::models
