#pragma once
// The window's log target, shared by its units. Its lines stay under the
// UI's target, where a KESTRUNE_LOG directive for the UI already reaches them.

#include "base/log.hpp"

namespace kestrune::webview {

inline const base::log::Logger logger("ui");

}  // namespace kestrune::webview
