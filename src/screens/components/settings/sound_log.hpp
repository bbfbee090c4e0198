#pragma once
// The log target of the sound, notification and keybind settings.

#include "base/log.hpp"

namespace kestrune::components::settings {

inline const base::log::Logger sound_settings_log("user_settings");

}  // namespace kestrune::components::settings
