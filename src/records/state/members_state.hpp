#pragma once
// The open server's members: the member list, the roles and the own
// permissions, and the avatar versions that make changed avatars load anew.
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

struct MembersState {
  Signal<std::vector<models::OnlineUser>> online_users{{}};
  Signal<std::vector<models::Role>> roles{{}};
  Signal<std::vector<std::string>> my_permissions{{}};
  Signal<std::map<std::string, std::uint64_t>> user_avatar_versions{{}};

  // True when the own permission list holds `p` (a tracked read).
  [[nodiscard]] bool holds(models::Permission p) const { return models::holds(my_permissions.read(), p); }

  // ---- members, names and roles (tracked reads) ----
  // Each answers from the lookups below, without walking the lists.
  //
  // (user id, user name) of each member, in list order: a copy of the whole list.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> member_names() const;
  // The first member with the id, or none; the pointer holds until the list changes.
  [[nodiscard]] const models::OnlineUser* member(std::string_view user_id) const;
  // User id -> name of the first member with each id: one map for every
  // reader, replaced (and its readers told) only when an id or a name changes.
  [[nodiscard]] std::shared_ptr<const NameMap> names() const;
  // The first role with the id, or none; the pointer holds until the roles change.
  [[nodiscard]] const models::Role* role(std::string_view role_id) const;
  // The roles the ids name, in the roles' order, each role once.
  [[nodiscard]] std::vector<const models::Role*> held_roles(const std::vector<std::string>& role_ids) const;
  // The member's highest role (lowest position) among the roles known.
  [[nodiscard]] std::optional<models::Role> top_role(const std::vector<std::string>& role_ids) const;
  [[nodiscard]] std::optional<std::string> user_color(const std::vector<std::string>& role_ids) const;

  // ---- changes ----
  // The open server's roles as it listed them.
  void replace_roles(std::vector<models::Role> list) const { roles.set(std::move(list)); }
  // A new order of the roles by id: the first role with each id takes its
  // place in `ids` (a repeat keeps its position), then the list is sorted.
  void place_roles(const std::vector<std::string>& ids) const;
  // The member's row now has an avatar (after an upload of one's own).
  void avatar_added(const std::string& user_id) const;

 private:
  [[nodiscard]] const models::Role* top_role_of(const std::vector<std::string>& role_ids) const;

  // Recomputed once per change of their list, before the next reader asks
  // (see member_index.hpp); they notify only when the lookup is a new one.
  ui::Memo<std::shared_ptr<const MemberLookup>> member_lookup_ = member_lookup_memo(online_users);
  ui::Memo<std::shared_ptr<const RoleLookup>> role_lookup_ = role_lookup_memo(roles);
};

}  // namespace kestrune::state
