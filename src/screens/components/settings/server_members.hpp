#pragma once
// The Members tab of the server settings: every member of the open server
// with a search box and All / Online / Banned filters; from it a member's
// roles change, bans are lifted and the member panel (password reset, ban,
// deletion, effective permissions) opens under a row. Members, roles and
// rights come from the state; only role changes, unbans and the permission
// fetch are sent from here.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct MembersTabProps {
  state::AppState state;
  bool is_admin = false;
  bool operator==(const MembersTabProps&) const = default;
};

[[nodiscard]] ui::Element MembersTab(const MembersTabProps& props);

enum class MemberFilter { All, Online, Banned };

// Online members first, then by lower-cased name (stable).
[[nodiscard]] std::vector<models::OnlineUser> sorted_members(std::vector<models::OnlineUser> members);
// The members the filter and the query (trimmed, lower-cased, a substring of
// the lower-cased name) admit.
[[nodiscard]] std::vector<models::OnlineUser> shown_members(const std::vector<models::OnlineUser>& sorted,
                                                            MemberFilter filter, std::string_view query);

}  // namespace kestrune::components::settings
