#pragma once
// The user settings window: a modal over the main window with a navigation
// column of eight tabs, a header naming the open tab, and that tab's page.
// The owner (the user card) renders it while its flag is set; every way of
// closing calls `on_close`, and dropping the window drops the open tab with it.

#include <array>
#include <string>
#include <string_view>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// The version the navigation and the About tab show, fixed at build time.
inline constexpr std::string_view kClientVersion = KESTRUNE_VERSION;

struct SettingsTabRow {
  std::string_view id;
  std::string_view label;
  std::string_view subtitle;
};

// In navigation order: rows 0-1 are "Account", 2-6 "App", 7 stands at the foot.
inline constexpr std::array<SettingsTabRow, 8> kSettingsTabs{{
    {"profile", "Profile", "How you appear to people on this server."},
    {"identity", "Kestrune ID", "One account for every server."},
    {"general", "General", "Chat display, away status and debugging."},
    {"sound", "Sound", "Microphone, speakers and voice processing."},
    {"keybinds", "Keybinds", "Push-to-talk and global shortcuts."},
    {"appearance", "Themes", "Colors for the whole app."},
    {"notifications", "Notifications", "Desktop pop-ups and notification sounds."},
    {"about", "About", "Version and updates."},
}};

// The row of `id`; the About row for an id the table does not know.
[[nodiscard]] const SettingsTabRow& settings_tab_row(std::string_view id);

struct UserSettingsProps {
  state::AppState state;
  ui::Callback<> on_close;
  bool operator==(const UserSettingsProps&) const = default;
};

[[nodiscard]] ui::Element UserSettings(const UserSettingsProps& props);

struct NavIconProps {
  std::string id;
  bool operator==(const NavIconProps&) const = default;
};

// The 16 px line icon of a tab; the info icon for any id but the first seven.
[[nodiscard]] ui::Element NavIcon(const NavIconProps& props);

}  // namespace kestrune::components::settings
