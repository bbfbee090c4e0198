#pragma once
// The log targets of the transfer engine: "transfer" for sessions and the
// relay, "transfer::quic" for the direct path.

#include "base/log.hpp"

namespace kestrune::transfer {

inline const base::log::Logger logger("transfer");
inline const base::log::Logger quic_logger("transfer::quic");

}  // namespace kestrune::transfer
