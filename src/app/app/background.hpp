#pragma once
// The long-lived tasks the program's owner (program.hpp) starts: the
// voice-resume refresh, the auto-away check, the hardware probe, and the
// tasks that serve the queues of other threads (second launches, notification
// clicks, hotkey events). Each holds its own copy of the state.

#include <chrono>
#include <functional>

#include "app/idle.hpp"
#include "app/services.hpp"
#include "app/single_instance.hpp"
#include "desktop/hotkeys.hpp"
#include "desktop/notify.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::app::background {

inline constexpr std::chrono::seconds kVoiceResumePeriod{60};
inline constexpr std::chrono::seconds kAutoAwayPeriod{15};

// Rewrites the voice-resume record every 60 s while in voice.
[[nodiscard]] rt::Task<void> refresh_voice_resume(state::AppState state);

// One auto-away decision on a measured idle time (none: use the window's own
// activity); what a check does after its 15 s sleep.
[[nodiscard]] rt::Task<void> check_away(state::AppState state, const idle::Source& idle);
// Every 15 s, for ever.
[[nodiscard]] rt::Task<void> run_auto_away(state::AppState state, idle::Source idle);

// Starts the "hw-probe" thread and a task of the calling scope that stores its
// report. The thread probes once the streams record's want_hw_report() is called (the
// window's first frame, a screen showing the report); until then the quit ends it.
void start_hardware_probe(const state::AppState& state,
                          std::function<models::hw_probe::HwReport()> probe = services::probe_hardware);

// What brings the main window forward: show, un-minimise, focus.
using Present = std::function<void()>;

// Later launches: each brings the window forward, then opens its join link
// or tells why no second window appeared.
inline constexpr std::string_view kAlreadyRunningNotice =
    "Kestrune is already running, so it opened this window instead of a new one.";
[[nodiscard]] rt::Task<void> serve_wakes(rt::Receiver<single_instance::Wake> wakes, Present present,
                                         state::AppState state);

// Notification clicks: the window comes forward and shows what was clicked.
void apply_click(const state::AppState& state, const desktop::notify::NotifyTarget& target);
[[nodiscard]] rt::Task<void> serve_clicks(rt::Receiver<desktop::notify::NotifyTarget> clicks, Present present,
                                          state::AppState state);

// Hotkey events: statuses are stored, mute and deafen toggled.
[[nodiscard]] rt::Task<void> serve_hotkeys(rt::Receiver<desktop::hotkeys::HotkeyEvent> events,
                                           state::AppState state);

}  // namespace kestrune::app::background
