#pragma once
// The role editor of the Roles tab: one role's name, colour, permission keys
// and members, with a preview of the user's own name in the role's colour. It
// saves and deletes through the server and then reloads the role list; member
// changes come back through the server's pushes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/channel.hpp"
#include "models/permission.hpp"
#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct PermissionRow {
  std::string_view key;  // the wire spelling of a models::Permission
  std::string_view label;
  std::string_view description;
};
struct PermissionGroup {
  std::string_view title;
  std::vector<PermissionRow> rows;
};
// The twelve permission keys in their three groups, in display order: the
// client's only list of them.
inline const std::vector<PermissionGroup> PERMISSION_GROUPS = {
    {"Chat",
     {{models::wire_name(models::Permission::SendMessages), "Send messages",
       "Post messages and images in text channels."},
      {models::wire_name(models::Permission::MentionEveryone), "Mention @everyone",
       "Make @everyone notify the whole channel. Without this it's plain text."},
      {models::wire_name(models::Permission::PinMessages), "Pin messages",
       "Pin and unpin messages in any channel."}}},
    {"Moderation",
     {{models::wire_name(models::Permission::DeleteMessages), "Delete messages",
       "Remove anyone's messages, not just their own."},
      {models::wire_name(models::Permission::MoveMembers), "Move members",
       "Drag members between voice channels, or disconnect them from voice."},
      {models::wire_name(models::Permission::GoInvisible), "Go invisible",
       "Appear offline to everyone else while still using the server."}}},
    {"Server management",
     {{models::wire_name(models::Permission::ManageChannels), "Manage channels",
       "Create, rename, reorder and delete channels and categories."},
      {models::wire_name(models::Permission::ManageRoles), "Manage roles",
       "Create, edit, reorder and delete roles."},
      {models::wire_name(models::Permission::ManageMembers), "Manage members",
       "Give roles to members and take them away."},
      {models::wire_name(models::Permission::ManageSoundboard), "Manage soundboard",
       "Upload, edit and delete clips. Anyone in voice can play them."},
      {models::wire_name(models::Permission::ManageEmojis), "Manage emojis",
       "Upload and delete custom emojis. Everyone can use them."},
      {models::wire_name(models::Permission::ManageStickers), "Manage stickers",
       "Create sticker packs and add, edit or delete their stickers. Everyone can send them."}}}};

// The preset role colours; the last is a new role's colour.
inline constexpr std::array<std::string_view, 10> ROLE_SWATCHES = {"#e74c3c", "#e67e22", "#f1c40f", "#2ecc71",
                                                                   "#1abc9c", "#3498db", "#5865f2", "#9b59b6",
                                                                   "#e91e63", "#99aab5"};

struct RoleEditorPropsWithOwner {
  models::Role role;
  state::AppState state;
  std::vector<models::OnlineUser> members;
  bool can_manage_roles = false;
  bool can_manage_members = false;
  ui::Callback<> on_deleted;
  bool focus_name = false;  // the name field takes the focus as the editor shows
  bool operator==(const RoleEditorPropsWithOwner&) const = default;
};

[[nodiscard]] ui::Element RoleEditor(const RoleEditorPropsWithOwner& props);

// The edited values that differ from the role, each as it is sent: the
// trimmed name, the colour exactly, the permission keys (compared as a set
// with repeats, sent in list order).
struct RoleChanges {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::vector<std::string>> permissions;
  [[nodiscard]] bool any() const { return name || color || permissions; }
  bool operator==(const RoleChanges&) const = default;
};
[[nodiscard]] RoleChanges role_changes(const models::Role& role, std::string_view name,
                                       std::string_view color, const std::vector<std::string>& permissions);

// True when the edited values differ from the role (`role_changes` finds any).
[[nodiscard]] bool role_dirty(const models::Role& role, std::string_view name, std::string_view color,
                              std::vector<std::string> permissions);

}  // namespace kestrune::components::settings
