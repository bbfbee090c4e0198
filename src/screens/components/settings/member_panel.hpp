#pragma once
// The inline panel under one row of the Members tab: a new password, the ban
// or deletion confirmations, or the member's effective permissions. Its
// requests report in the tab's notice and close the panel on success.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "components/settings/server_settings.hpp"
#include "models/user.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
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

enum class MemberAction { Reset, Ban, Delete };

// One request of the panel. The tab runs it, so that it goes on while the
// row is scrolled out of the list and back.
struct MemberActionRequest {
  MemberAction action = MemberAction::Ban;
  std::string member_id;
  std::string name;
  std::string password;  // the reset's, as typed
};

struct MemberPanelProps {
  state::AppState state;
  models::OnlineUser member;
  RowPanel panel;
  ui::Signal<OpenPanel> open_panel;
  ui::Signal<std::optional<Outcome>> notice;
  ui::Callback<MemberActionRequest> run;  // starts a request
  bool busy = false;                      // a request of this panel runs: clicks are ignored
  bool operator==(const MemberPanelProps&) const = default;
};

[[nodiscard]] ui::Element MemberPanel(const MemberPanelProps& props);

// Where a request writes its outcome. `still_open` says whether the panel
// that sent it is still the one open; once it is not, nothing is written.
struct MemberActionWrites {
  ui::Signal<OpenPanel> open_panel;
  ui::Signal<std::optional<Outcome>> notice;
  std::function<bool()> still_open;
};

// Sends the request; says the outcome in the notice and closes the panel on success.
[[nodiscard]] rt::Task<void> member_action_task(api::Api api, MemberActionRequest request,
                                                MemberActionWrites out);

// The label of a permission key, "Unknown permission" for one outside the table.
[[nodiscard]] std::string permission_label(std::string_view key);

}  // namespace kestrune::components::settings
