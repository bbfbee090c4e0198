#pragma once
// Global hotkeys: push-to-talk, toggle mute and toggle deafen while another
// application has the focus. The desktop grabs the keys through the
// GlobalShortcuts portal (hotkeys_portal.cpp, on the "hotkey-portal" thread);
// presses and releases come to on_action(), which opens and closes the
// push-to-talk gate the voice engine polls and queues the toggles and the
// registration status for the UI thread.
//
// Start-up (the root component, first render, UI thread): create the event
// queue, then setup(the state's push-to-talk gate, sender) — it sets GATE and
// EVENTS and starts the portal session only when it was the call that set
// EVENTS — and run a task over the receiver that stores each Status in
// hotkey_status and applies each Action (toggle_mute / toggle_deafen).
//
// The registration status and the actions are plain records
// (models/hotkey_status.hpp), which the application state holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/slots.hpp"
#include "models/hotkey_status.hpp"

namespace kestrune::media {
struct PttGate;
}

namespace kestrune::desktop::hotkeys {

// "push-to-talk", "toggle-mute", "toggle-deafen": the ids registered with the desktop.
[[nodiscard]] std::string_view shortcut_id(models::hotkeys::HotkeyAction action);
// "Push to talk", "Toggle mute", "Toggle deafen".
[[nodiscard]] std::string_view description(models::hotkeys::HotkeyAction action);
// The action of exactly that id (byte for byte), else none.
[[nodiscard]] std::optional<models::hotkeys::HotkeyAction> from_id(std::string_view id);

// What the event queue carries: a new status, or a toggle (ToggleMute or
// ToggleDeafen only; push-to-talk never goes through the queue).
using HotkeyEvent = std::variant<models::hotkeys::HotkeyStatus, models::hotkeys::HotkeyAction>;

using PttGate = media::PttGate;

inline OnceCell<PttGate> GATE;
inline SenderSlot<HotkeyEvent> EVENTS;

// Sets GATE (an earlier gate stays) and EVENTS; starts the portal session and
// gives true only when this call set EVENTS.
bool setup(std::shared_ptr<PttGate> gate, rt::Sender<HotkeyEvent> events);

// Queues the event for the UI thread; dropped silently without a queue (any thread).
void emit(HotkeyEvent event);
// One press (pressed) or release of a global shortcut; on the portal thread.
void on_action(models::hotkeys::HotkeyAction action, bool pressed);

// The gate's two operations: a press opens it at once; a release closes it
// after release_ms on rt::clock() unless a later press or release came first.
void press(PttGate& gate);
void release(const std::shared_ptr<PttGate>& gate);

// Blocking (run it on the blocking pool): asks the desktop to open its
// shortcut editor for this session. None when it accepted, else the text to show.
[[nodiscard]] std::optional<std::string> configure_shortcuts();

namespace platform {

struct ShortcutInfo {
  std::optional<std::string> description;
  std::optional<std::string> trigger_description;
  bool operator==(const ShortcutInfo&) const = default;
};
using Shortcuts = std::vector<std::pair<std::string, ShortcutInfo>>;

// Starts the detached "hotkey-portal" thread that runs the portal session.
void start();
// Emits Bound with one row per action: the first entry of its id, its trigger
// text when it has a character that is not white space.
void report(const Shortcuts& shortcuts);

}  // namespace platform

}  // namespace kestrune::desktop::hotkeys
