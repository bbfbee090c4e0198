#pragma once
// The Keybinds tab: push-to-talk and the desktop's global shortcuts.
// A tab of the user settings window, given the application state alone.
//
// The desktop assigns the global keys; the tab shows what the portal session
// reported (`hotkey_status`) and asks the desktop to open its own shortcut
// editor. Below them, the window's own push-to-talk key, which works while
// Kestrune's window has focus (components/voice/push_to_talk_key.hpp): the
// tab captures it into the "hotkeys" preference and clears it there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element KeybindsTab(const state::AppState& state);

// What "Change shortcuts" runs on the blocking pool: hotkeys::configure_shortcuts
// unless a test provides another (ui::provide_context / provide_root_context).
struct ShortcutEditor {
  std::shared_ptr<std::function<std::optional<std::string>()>> open;
  bool operator==(const ShortcutEditor&) const = default;
};

}  // namespace kestrune::components::settings
