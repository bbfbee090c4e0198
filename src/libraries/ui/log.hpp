#pragma once
// The UI runtime's log target, shared by its units.

#include "base/log.hpp"

namespace kestrune::ui {

inline const base::log::Logger logger("ui");

}  // namespace kestrune::ui
