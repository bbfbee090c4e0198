#pragma once
// The log target of the DM engine ("kestrune_client::dm"), shared by its units.

#include "base/log.hpp"

namespace kestrune::dm {

inline const base::log::Logger logger("dm");

}  // namespace kestrune::dm
