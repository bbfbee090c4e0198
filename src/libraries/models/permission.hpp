#pragma once
// The permission keys a role grants, as the server spells them in a role's
// "permissions" list and in the own permission list, and the one check of a
// list against a key. Which screens let an administrator past a key is
// theirs to say; this only answers whether the list holds it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::models {

enum class Permission : std::uint8_t {
  SendMessages,
  MentionEveryone,
  PinMessages,
  DeleteMessages,
  MoveMembers,
  GoInvisible,
  ManageChannels,
  ManageRoles,
  ManageMembers,
  ManageSoundboard,
  ManageEmojis,
  ManageStickers,
};

// Every key with its wire spelling, in the enum's order.
inline constexpr std::array<std::pair<Permission, std::string_view>, 12> PERMISSION_NAMES = {{
    {Permission::SendMessages, "send_messages"},
    {Permission::MentionEveryone, "mention_everyone"},
    {Permission::PinMessages, "pin_messages"},
    {Permission::DeleteMessages, "delete_messages"},
    {Permission::MoveMembers, "move_members"},
    {Permission::GoInvisible, "go_invisible"},
    {Permission::ManageChannels, "manage_channels"},
    {Permission::ManageRoles, "manage_roles"},
    {Permission::ManageMembers, "manage_members"},
    {Permission::ManageSoundboard, "manage_soundboard"},
    {Permission::ManageEmojis, "manage_emojis"},
    {Permission::ManageStickers, "manage_stickers"},
}};

// wire_name indexes the table by the enum's value.
static_assert([] {
  for (std::size_t i = 0; i < PERMISSION_NAMES.size(); ++i)
    if (static_cast<std::size_t>(PERMISSION_NAMES[i].first) != i) return false;
  return true;
}());

[[nodiscard]] constexpr std::string_view wire_name(Permission p) {
  return PERMISSION_NAMES[static_cast<std::size_t>(p)].second;
}

// The key a wire spelling names; none for anything else (compared exactly:
// case, length and bytes).
[[nodiscard]] constexpr std::optional<Permission> permission_from_wire(std::string_view name) {
  for (const auto& [p, spelling] : PERMISSION_NAMES)
    if (spelling == name) return p;
  return std::nullopt;
}

// True when `keys` (a role's or the own permission list, as the server sent
// it) holds `p` exactly; unknown keys in the list are ignored.
[[nodiscard]] inline bool holds(const std::vector<std::string>& keys, Permission p) {
  const std::string_view name = wire_name(p);
  for (const auto& key : keys)
    if (key == name) return true;
  return false;
}

}  // namespace kestrune::models
