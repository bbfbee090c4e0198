#pragma once
// The switch rows of the Notifications tab: each one field of
// `notification_settings`, in the order the tab shows them.

#include <span>
#include <string_view>

#include "models/prefs_notify.hpp"

namespace kestrune::components::settings {

struct NotificationSwitch {
  std::string_view label;
  bool models::NotificationSettings::*field;
};

// Shown while "Show desktop notifications" is on.
[[nodiscard]] std::span<const NotificationSwitch> desktop_switches();
// The "Sounds" group, shown while "Enable notification sounds" is on.
[[nodiscard]] std::span<const NotificationSwitch> sound_switches();

}  // namespace kestrune::components::settings
