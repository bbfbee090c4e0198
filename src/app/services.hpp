#pragma once
// The seams through which the root component starts the long-lived work of
// subsystems that come later: the Stream Deck control service, the graphics
// probe, the notification worker with its click queue, the global-shortcuts
// portal, the updater and the transfer-update drain. Each stand-in answers
// with the failure path of the real thing, so every step of the root
// component runs and is tested today; the later subsystem replaces the body
// here (or the call site) and keeps the contract.
//
// The process-wide slots are set once: the first root component of the
// process wins each, a later one finds it taken and starts no second worker.

#include <optional>
#include <string>
#include <variant>

#include "desktop/hotkeys.hpp"
#include "desktop/notify.hpp"
#include "desktop/tray.hpp"
#include "desktop/updater.hpp"
#include "media/links.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "screenshare/hw_probe.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::app::services {

// ---- Stream Deck ----
// Starts the control service as a task of the calling component; returns at once.
void start_streamdeck(const state::AppState& state);

// ---- graphics and encoder probe ----
// Blocking; never fails: problems are described in the report.
[[nodiscard]] screenshare::hw_probe::HwReport probe_hardware();

// ---- desktop notifications ----
// What a click on a notification opens: the desktop module's targets, and the
// two that carry no data.
struct TransfersTarget {};
struct SignInTarget {};
using ClickTarget = std::variant<desktop::notify::ChannelTarget, desktop::notify::DmTarget, TransfersTarget, SignInTarget>;
inline desktop::tray::SenderSlot<ClickTarget> NOTIFY_CLICKS;

// Claims the click slot and the worker slot and starts the worker thread
// "desktop-notify" when a worker exists. The receiver of the clicks, closed at
// once when another root component claimed the slot first.
[[nodiscard]] rt::Receiver<ClickTarget> start_notifications();

// ---- global hotkeys ----
enum class HotkeyAction : std::uint8_t { PushToTalk, ToggleMute, ToggleDeafen };
using HotkeyEvent = std::variant<desktop::hotkeys::HotkeyStatus, HotkeyAction>;
inline desktop::tray::SenderSlot<HotkeyEvent> HOTKEY_EVENTS;
inline std::mutex hotkey_gate_mutex;
inline std::shared_ptr<media::PttGate> HOTKEY_GATE;  // set once, under the mutex

// Sends on HOTKEY_EVENTS; dropped while it is unset. Any thread.
void emit(HotkeyEvent event);
// Starts the portal thread "hotkey-portal"; false (with the reason) when it cannot.
[[nodiscard]] std::optional<std::string> start_hotkey_portal();

// ---- updater ----
struct CheckNow {};
inline desktop::tray::SenderSlot<CheckNow> UPDATE_CHECK_NOW;
[[nodiscard]] rt::Task<void> run_updater(ui::Signal<std::optional<desktop::updater::UpdateState>> update_state,
                                         ui::Signal<bool> dismissed,
                                         ui::Signal<desktop::updater::CheckStatus> check_status,
                                         rt::Receiver<CheckNow> check_now);
// Starts the installed program and ends this one; the text of the failure when it returns.
[[nodiscard]] std::string restart_for_update(const std::string& program_path);

// ---- file transfers ----
// Applies the transfer threads' updates until their queue closes.
[[nodiscard]] rt::Task<void> drain_transfer_updates(state::AppState state);

}  // namespace kestrune::app::services

namespace kestrune::app::services {

// ---- links and avatars of the message views ----
// Opens an "http://" or "https://" address (no control characters) in the
// desktop's browser through "xdg-open", without waiting; refuses and logs
// anything else.
void open_url(const std::string& url);
// The tint of an avatar picture, a CSS colour; none until the avatar views land.
[[nodiscard]] rt::Task<std::optional<std::string>> avatar_tint(std::string url);

}  // namespace kestrune::app::services
