#pragma once
// The async runtime's log target, shared by its units.

#include "base/log.hpp"

namespace kestrune::rt {

inline const base::log::Logger logger("rt");

}  // namespace kestrune::rt
