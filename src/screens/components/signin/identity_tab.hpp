#pragma once
// The "Kestrune ID" tab of the user settings: set up or restore the ID, show
// a new recovery code until the user says it is kept, and the overview of the
// ID with its servers, its name, the link-device dialog and the sign-out
// section (also shown in the profile tab).

#include <string>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::signin {

// The screen follows the state: a recovery code the user has not confirmed
// yet shows first, also after the tab was left or the program restarted.
ui::Element IdentityTab(const state::AppState& state);

struct IdentitySetupProps {
  state::AppState state;
  ui::Callback<std::string> on_created;  // the new recovery code
  bool operator==(const IdentitySetupProps&) const = default;
};
[[nodiscard]] ui::Element IdentitySetup(const IdentitySetupProps& props);

ui::Element IdentityOverview(const state::AppState& state);

struct RecoveryCodeViewProps {
  std::string code;
  ui::Callback<> on_done;
  bool operator==(const RecoveryCodeViewProps&) const = default;
};
[[nodiscard]] ui::Element RecoveryCodeView(const RecoveryCodeViewProps& props);

ui::Element SignOutSection(const state::AppState& state);

// The ID's public key as the overview shows it: four groups of four hex digits.
[[nodiscard]] std::string short_fingerprint_of(const state::AppState& state);

}  // namespace kestrune::components::signin
