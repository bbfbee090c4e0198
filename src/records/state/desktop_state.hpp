#pragma once
// The window and the desktop around it: window focus, the notice line, the
// saves that fail, the global-shortcut status and the updater's state.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <optional>
#include <string>
#include <vector>

#include "models/hotkey_status.hpp"
#include "models/update_state.hpp"
#include "state/values.hpp"

namespace kestrune::state {

// A file whose saves fail, with the sentence the window shows for it.
struct FailedSave {
  std::string file;
  std::string sentence;
  bool operator==(const FailedSave&) const = default;
};

struct DesktopState {
  Signal<models::hotkeys::HotkeyStatus> hotkey_status{models::hotkeys::HotkeyStatus::Starting};
  Signal<std::optional<std::string>> notice{{}};
  // In the order they started failing (app/failed_saves.hpp); a file leaves
  // once a save of it worked, and closing the toast empties the list.
  Signal<std::vector<FailedSave>> failed_saves{{}};
  Signal<bool> window_focused{true};
  Signal<std::optional<models::updater::UpdateState>> update_state{{}};
  Signal<bool> update_dismissed{false};  // the update banner was closed
  Signal<models::updater::CheckStatus> update_check_status{models::updater::CheckStatus::Idle};

  // The notice line says `text` until it is closed or replaced.
  void show_notice(std::string text) const { notice.set(std::move(text)); }
};

}  // namespace kestrune::state
