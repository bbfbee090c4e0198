#pragma once
// The open server's members: the member list, the roles and the own
// permissions with their requests, and the avatar versions that make changed
// avatars load anew.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/channel.hpp"
#include "models/permission.hpp"
#include "models/user.hpp"
#include "state/member_index.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct PermissionRequests {
  std::uint64_t asked = 0;    // the number of the last request asked
  std::uint64_t applied = 0;  // the number of the request whose answer stands
  bool reloading = false;     // a reload is in flight
  bool again = false;         // another reload is asked for behind it
  bool operator==(const PermissionRequests&) const = default;
};

struct MembersState {
  // The member list and the roles, each with its index (member_index.hpp):
  // events change them through the methods below, which keep the index.
  IndexedList<models::OnlineUser> online_users;
  IndexedList<models::Role> roles;
  Field<std::vector<std::string>> my_permissions{{}};
  Field<std::map<std::string, std::uint64_t>> user_avatar_versions{{}};
  // The requests for the own permissions (events::refetch_my_permissions
  // and the server's load): numbered as they are asked, so that an answer
  // lands only over answers to requests asked before it; and whether a
  // reload is in flight, with another one asked for behind it.
  Field<PermissionRequests> permission_requests{{}};

  // True when the own permission list holds `p` (a tracked read).
  [[nodiscard]] bool holds(models::Permission p) const { return models::holds(my_permissions.read(), p); }

  // ---- members, names and roles (tracked reads) ----
  // Each answers from the indexes, without walking the lists.
  //
  // (user id, user name) of each member, in list order: a copy of the whole list.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> member_names() const;
  // The first member with the id, or none; the pointer holds until the list changes.
  [[nodiscard]] const models::OnlineUser* member(std::string_view user_id) const;
  // User id -> name of the first member with each id: one map for every
  // reader, replaced (and its readers told) only when an id or a name changes.
  [[nodiscard]] std::shared_ptr<const NameMap> names() const;
  // The members in voice by channel: replaced (and its readers told) only
  // when one of them changes, joins or leaves.
  [[nodiscard]] std::shared_ptr<const VoiceMembers> voice_members() const { return voice_members_.read(); }
  // The first role with the id, or none; the pointer holds until the roles change.
  [[nodiscard]] const models::Role* role(std::string_view role_id) const;
  // The roles the ids name, in the roles' order, each role once.
  [[nodiscard]] std::vector<const models::Role*> held_roles(const std::vector<std::string>& role_ids) const;
  // The member's highest role (lowest position) among the roles known; on a
  // tie the member's first listed role. The pointer holds until the roles change.
  [[nodiscard]] const models::Role* top_role_of(const std::vector<std::string>& role_ids) const;
  [[nodiscard]] std::optional<models::Role> top_role(const std::vector<std::string>& role_ids) const;
  [[nodiscard]] std::optional<std::string> user_color(const std::vector<std::string>& role_ids) const;

  // ---- changes of members ----
  // Changes the first member with the id in place (never its id); false,
  // and nobody told, when no member has it.
  template <class F>
  bool change_member(std::string_view user_id, F&& change) const {
    return online_users.change(user_id, std::forward<F>(change));
  }
  // Appends the member unless a member has the id; true when appended.
  bool add_member(models::OnlineUser member) const {
    return online_users.append_if_absent(std::move(member));
  }
  // Removes every member with the id.
  void remove_member(std::string_view user_id) const { (void)online_users.remove_all(user_id); }
  // The member's row now has an avatar (after an upload of one's own).
  void avatar_added(const std::string& user_id) const;

  // ---- changes of roles ----
  // The open server's roles as it listed them.
  void replace_roles(std::vector<models::Role> list) const { roles.set(std::move(list)); }
  // Replaces the first role with the id whole; false without one. The list
  // may then stand out of order until sort_roles().
  bool update_role(models::Role role) const;
  // Appends the role unless a role has its id; true when appended.
  bool add_role(models::Role role) const;
  // Removes every role with the id, and the id from every member's roles.
  void remove_role(const std::string& role_id) const;
  // Sorts the roles by position, stably, when they stand out of order.
  void sort_roles() const;
  // A new order of the roles by id: the first role with each id takes its
  // place in `ids` (a repeat keeps its position), then the list is sorted.
  void place_roles(const std::vector<std::string>& ids) const;

  // ---- the own permissions' requests ----
  // The number of a request about to be asked.
  [[nodiscard]] std::uint64_t permissions_asked() const;
  // The answer to request `number`: applied unless an answer to a later
  // request was applied already; false when dropped.
  bool permissions_answered(std::uint64_t number, std::vector<std::string> permissions) const;

 private:
  // Recomputed once per change of the member list, before the next reader
  // asks; they notify only when they hold something new.
  ui::Memo<std::shared_ptr<const MemberNames>> names_ = member_names_memo(online_users);
  ui::Memo<std::shared_ptr<const VoiceMembers>> voice_members_ = voice_members_memo(online_users);
  // The revision of the roles when they were last seen in order.
  std::shared_ptr<std::optional<std::uint64_t>> roles_in_order_ =
      std::make_shared<std::optional<std::uint64_t>>();
};

}  // namespace kestrune::state
