#pragma once
// The state of the global-shortcut registration. The portal session and the
// keybinds come with the desktop integration; the push-to-talk gate it drives
// is media::PttGate.

#include <cstdint>

namespace kestrune::desktop::hotkeys {

enum class HotkeyStatus : std::uint8_t { Starting, Active, Unavailable };

}  // namespace kestrune::desktop::hotkeys
