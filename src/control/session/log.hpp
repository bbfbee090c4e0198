#pragma once
// The log target of the per-server connection and its data loads.

#include "base/log.hpp"

namespace kestrune::session {

inline const base::log::Logger logger("connection");

}  // namespace kestrune::session
