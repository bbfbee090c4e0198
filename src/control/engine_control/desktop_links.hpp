#pragma once
// The desktop's services driven from the application state: desktop
// notifications decided on the user's switches and presence, the update check
// loop writing its outcome into the state, and the Stream Deck service
// following mute, deafen and the soundboard. The desktop module never sees
// the state, so what it needs of it is read here, on the UI thread, and handed
// down as plain values and callbacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/notify.hpp"
#include "desktop/streamdeck.hpp"
#include "desktop/updater.hpp"
#include "rt/channel.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control::notify {

// A message notification: kind 0 direct message, 1 channel message, 2
// mention; `sender` is the title, `title` the context shown in parentheses
// behind it (none when empty), `body` the preview.
void message(const state::AppState& state, int kind, desktop::notify::NotifyTarget target, std::string sender,
             std::string title, std::optional<std::string> body);
// Whether `message` of that kind would show one now (the window unfocused, the settings asking for it).
[[nodiscard]] bool message_shows(const state::AppState& state, int kind);
void file_transfer(const state::AppState& state, std::string title, std::string_view body);
// "Sign-in request" for a device of the user's own, unless the window has the focus.
void sign_in_request(const state::AppState& state, std::string_view device);
// Withdraws the target's notification, whatever the settings.
void withdraw(const state::AppState& state, const desktop::notify::NotifyTarget& target);

}  // namespace kestrune::engine_control::notify

namespace kestrune::engine_control::updater {

// Starts the check loop once per process (a later call starts nothing). The
// loop writes update_state, update_dismissed and update_check_status.
void start(const state::AppState& state, rt::WatchReceiver<std::uint64_t> wakes,
           desktop::updater::Settings settings = desktop::updater::Settings::built_in());
// Asks the loop for a check now (the About tab's button).
void check_now();
// Starts the installed program in place of this one; when it cannot start,
// this one stays and the notice line says why.
void restart(const state::AppState& state, const std::string& program_path);

}  // namespace kestrune::engine_control::updater

namespace kestrune::engine_control::streamdeck {

// What a connection reads of the state and does to it: its mute, deafen and
// clips, its toggles, and a play request to the open server with its saved
// sign-in (the clip id percent-encoded as one path segment); "not connected
// to a server" without either.
[[nodiscard]] desktop::streamdeck::Link state_link(const state::AppState& state);
// Spawns the service with the state's link on 127.0.0.1:`port` (0: any free
// port, which the token file then names; the tests use that) in the current
// scope, whose end stops it (the program's desktop services).
void setup(const state::AppState& state, std::uint16_t port = desktop::streamdeck::kPort);

}  // namespace kestrune::engine_control::streamdeck
