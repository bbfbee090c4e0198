// The permission keys: each one's wire spelling, the strict reading of a
// spelling and the check of a permission list.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "models/permission.hpp"

namespace {

using kestrune::models::holds;
using kestrune::models::Permission;
using kestrune::models::permission_from_wire;
using kestrune::models::PERMISSION_NAMES;
using kestrune::models::wire_name;

TEST(PermissionNames, EachKeyHasTheServersSpellingBothWays) {
  // Written out here rather than taken from the table, so that a renamed
  // spelling fails instead of following itself.
  const struct {
    Permission p;
    std::string_view wire;
  } cases[] = {
      {Permission::SendMessages, "send_messages"},     {Permission::MentionEveryone, "mention_everyone"},
      {Permission::PinMessages, "pin_messages"},       {Permission::DeleteMessages, "delete_messages"},
      {Permission::MoveMembers, "move_members"},       {Permission::GoInvisible, "go_invisible"},
      {Permission::ManageChannels, "manage_channels"}, {Permission::ManageRoles, "manage_roles"},
      {Permission::ManageMembers, "manage_members"},   {Permission::ManageSoundboard, "manage_soundboard"},
      {Permission::ManageEmojis, "manage_emojis"},     {Permission::ManageStickers, "manage_stickers"},
  };
  ASSERT_EQ(std::size(cases), PERMISSION_NAMES.size());
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(wire_name(c.p), c.wire);
    EXPECT_EQ(permission_from_wire(c.wire), c.p) << c.wire;
    EXPECT_TRUE(seen.insert(c.wire).second) << c.wire;
  }
}

TEST(PermissionNames, OnlyTheExactSpellingNamesAKey) {
  for (std::string_view name : {"", "Manage_roles", "MANAGE_ROLES", "manage_role", "manage_roles ",
                                " manage_roles", "manage-roles", "admin", "administrator", "kick_voice"})
    EXPECT_EQ(permission_from_wire(name), std::nullopt) << '"' << name << '"';
  EXPECT_EQ(permission_from_wire(std::string_view("manage_roles\0", 13)), std::nullopt);
}

TEST(PermissionCheck, AListHoldsAKeyOnlyWhenAnEntryIsItsSpelling) {
  using V = std::vector<std::string>;
  const struct {
    V keys;
    Permission p;
    bool held;
  } cases[] = {
      {{}, Permission::SendMessages, false},
      {{"send_messages"}, Permission::SendMessages, true},
      {{"unknown_key", "pin_messages", "manage_roles"}, Permission::ManageRoles, true},
      {{"pin_messages", "pin_messages"}, Permission::PinMessages, true},
      // Near spellings hold nothing: case, prefixes, padding.
      {{"Manage_roles", "manage_role", "manage_roless", " manage_roles"}, Permission::ManageRoles, false},
      // One key never stands for another, however close or broad it sounds.
      {{"manage_members"}, Permission::MoveMembers, false},
      {{"manage_channels", "manage_roles", "manage_members"}, Permission::ManageEmojis, false},
      {{"admin"}, Permission::ManageChannels, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds(c.keys, c.p), c.held) << ::testing::PrintToString(c.keys);
}

}  // namespace
