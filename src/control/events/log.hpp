#pragma once
// The log target of the push-event handlers.

#include "base/log.hpp"

namespace kestrune::events {

inline const base::log::Logger logger("ws");

}  // namespace kestrune::events
