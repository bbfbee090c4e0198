#pragma once
// The global shortcuts' registration with the desktop, as the keybinds tab
// shows it: the three actions and the key the desktop bound to each.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::models::hotkeys {

// In the order of the status rows.
enum class HotkeyAction : std::uint8_t { PushToTalk, ToggleMute, ToggleDeafen };
inline constexpr HotkeyAction kActions[] = {HotkeyAction::PushToTalk, HotkeyAction::ToggleMute,
                                            HotkeyAction::ToggleDeafen};

struct HotkeyStatus {
  enum class Kind : std::uint8_t { Starting, Bound, Unavailable };
  using Row = std::pair<HotkeyAction, std::optional<std::string>>;  // the desktop's name of the key, if any

  Kind kind = Kind::Starting;
  std::vector<Row> rows;  // Bound: one per action, in the order of kActions
  std::string reason;     // Unavailable: a sentence, shown after the tab's own

  static const HotkeyStatus Starting;
  [[nodiscard]] static HotkeyStatus bound(std::vector<Row> rows) {
    return {Kind::Bound, std::move(rows), {}};
  }
  [[nodiscard]] static HotkeyStatus unavailable(std::string reason) {
    return {Kind::Unavailable, {}, std::move(reason)};
  }
  bool operator==(const HotkeyStatus&) const = default;
};
inline const HotkeyStatus HotkeyStatus::Starting{};

}  // namespace kestrune::models::hotkeys
