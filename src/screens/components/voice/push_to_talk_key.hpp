#pragma once
// The window's own push-to-talk key: while the key (or mouse button) of the
// "hotkeys" preference's `push_to_talk` is held in the window, the
// microphone transmits in push-to-talk mode, on the gate the desktop's
// global key opens (engine_control::hold_push_to_talk). Letting it go, the window
// losing the focus and another key being set let go.
// Where the desktop offers no global shortcuts, this key is the only one.
//
//   components::voice::use_push_to_talk_key(state);   // the root, every render

#include "state/handle.hpp"

namespace kestrune::components::voice {

void use_push_to_talk_key(const state::AppState& state);

}  // namespace kestrune::components::voice
