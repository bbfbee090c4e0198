#pragma once
// The log target of the account flows, shared by their units.

#include "base/log.hpp"

namespace kestrune::account {

inline const base::log::Logger logger("account");

}  // namespace kestrune::account
