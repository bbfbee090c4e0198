#pragma once
// The chat pane's log target.

#include "base/log.hpp"

namespace kestrune::components::chat {

inline const base::log::Logger log_chat("chat_pane");

}  // namespace kestrune::components::chat
