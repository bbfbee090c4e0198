#pragma once
// The window and the desktop around it: window focus, the notice line,
// the global-shortcut status and the updater's state.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <optional>
#include <string>

#include "desktop/hotkeys.hpp"
#include "desktop/updater.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct DesktopState {
  Signal<desktop::hotkeys::HotkeyStatus> hotkey_status{desktop::hotkeys::HotkeyStatus::Starting};
  Signal<std::optional<std::string>> notice{{}};
  Signal<bool> window_focused{true};
  Signal<std::optional<desktop::updater::UpdateState>> update_state{{}};
  Signal<bool> update_dismissed{false};  // the update banner was closed
  Signal<desktop::updater::CheckStatus> update_check_status{desktop::updater::CheckStatus::Idle};
};

}  // namespace kestrune::state
