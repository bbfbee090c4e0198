#pragma once
// The push-to-talk gate shared by the global shortcuts, the capture paths and
// the application state, and the state of the global-shortcut registration.
// The portal session and the keybinds come with the desktop integration; this
// header holds only what other modules share.

#include <atomic>
#include <cstdint>

namespace kestrune::desktop::hotkeys {

// All atomic: the shortcut thread, its release timer and the capture threads
// touch it without a lock. A press raises `generation` and opens the gate; a
// release closes it after `release_ms` unless a newer press came.
struct PttGate {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint32_t> release_ms{0};
  std::atomic<bool> ptt_mode{false};
  std::atomic<bool> open{false};
};

enum class HotkeyStatus : std::uint8_t { Starting, Active, Unavailable };

}  // namespace kestrune::desktop::hotkeys
