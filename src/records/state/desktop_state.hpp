#pragma once
// The window and the desktop around it: window focus, the notice line, the
// saves that fail, the global-shortcut status and the updater's state.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <optional>
#include <string>
#include <string_view>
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

// The load a failure notice speaks of (a name that tells it from every
// other load, e.g. one channel's messages on one server) and the notice's text.
struct LoadNotice {
  std::string load;
  std::string sentence;
  bool operator==(const LoadNotice&) const = default;
};

struct DesktopState {
  Field<models::hotkeys::HotkeyStatus> hotkey_status{models::hotkeys::HotkeyStatus::Starting};
  Field<std::optional<std::string>> notice{{}};
  // In the order they started failing (app/failed_saves.hpp); a file leaves
  // once a save of it worked, and closing the toast empties the list.
  Field<std::vector<FailedSave>> failed_saves{{}};
  Field<bool> window_focused{true};
  Field<std::optional<models::updater::UpdateState>> update_state{{}};
  Field<bool> update_dismissed{false};  // the update banner was closed
  Field<models::updater::CheckStatus> update_check_status{models::updater::CheckStatus::Idle};

  // The failed load the notice line speaks of, while it may still do so.
  Field<std::optional<LoadNotice>> load_notice{{}};

  // The notice line says `text` until it is closed or replaced.
  void show_notice(std::string text) const { notice.set(std::move(text)); }
  // The same for the failure of the load named `load`, which also ends the
  // notice once that load succeeds.
  void show_load_failure(std::string load, std::string sentence) const {
    notice.set(sentence);
    load_notice.set(LoadNotice{std::move(load), std::move(sentence)});
  }
  // The load named `load` succeeded: a notice of its failure ends, unless
  // another notice took its place meanwhile.
  void load_succeeded(std::string_view load) const {
    const auto& failed = load_notice.peek();
    if (!failed || failed->load != load) return;
    if (notice.peek() == failed->sentence) notice.set(std::nullopt);
    load_notice.set(std::nullopt);
  }
};

}  // namespace kestrune::state
