#pragma once
// The inline panel under one row of the Members tab: a new password, the ban
// or deletion confirmations, or the member's effective permissions. Its
// requests report in the tab's notice and close the panel on success.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "components/settings/server_settings.hpp"
#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// Which inline panel a member row shows.
struct RowPanel {
  struct ResetPassword {
    std::string password;
    bool operator==(const ResetPassword&) const = default;
  };
  struct ConfirmBan {
    bool operator==(const ConfirmBan&) const = default;
  };
  struct ConfirmDelete {
    bool operator==(const ConfirmDelete&) const = default;
  };
  struct Permissions {
    std::optional<std::vector<std::string>> keys;  // none while they load
    bool operator==(const Permissions&) const = default;
  };
  std::variant<ResetPassword, ConfirmBan, ConfirmDelete, Permissions> kind;
  bool operator==(const RowPanel&) const = default;
};

using OpenPanel = std::optional<std::pair<std::string, RowPanel>>;

struct MemberPanelProps {
  state::AppState state;
  models::OnlineUser member;
  RowPanel panel;
  ui::Signal<OpenPanel> open_panel;
  ui::Signal<std::optional<Outcome>> notice;
  bool operator==(const MemberPanelProps&) const = default;
};

[[nodiscard]] ui::Element MemberPanel(const MemberPanelProps& props);

// The label of a permission key, "Unknown permission" for one outside the table.
[[nodiscard]] std::string permission_label(std::string_view key);

}  // namespace kestrune::components::settings
