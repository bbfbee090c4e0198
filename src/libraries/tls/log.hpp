#pragma once
// The trust layer's log target, shared by its units.

#include "base/log.hpp"

namespace kestrune::tls {

inline const base::log::Logger logger("tls");

}  // namespace kestrune::tls
