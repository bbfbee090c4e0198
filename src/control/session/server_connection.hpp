#pragma once
// Every signed-in server keeps one long-lived connection task: it probes the
// server, renews the sign-in, loads the server's data, runs the event socket
// and reconnects with a growing delay after failures (at once after a wake
// or the loss of a connection that had lasted). This module also keeps the
// set of tasks in step with the saved servers and owns the data loads.
//
//   session::sync_connections(state);          // from an effect of the root component
//   session::select_server(state, address);    // the user opens a server

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/server_entry.hpp"
#include "models/server_info.hpp"
#include "rt/task.hpp"
#include "state/field.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::session {

// ---- the set of connection tasks ----

// Starts a task for every signed-in server that is awake or needed (open,
// in voice, to rejoin) and drops the tasks of the others or of another user.
// Reads servers, active_server, voice_server and voice_resume (tracked).
void sync_connections(const state::AppState& state);
// Stops the server's task and forgets what its connection left in the state.
void drop_connection(const state::AppState& state, const std::string& address);
// Opens the server and restarts its connection unless it is connected.
void select_server(const state::AppState& state, const std::string& address);

// ---- one server's connection ----

// The task body: runs until cancelled, or ends on a changed certificate or
// when the sign-in has expired. A server that cannot be reached is probed
// again with the growing delay, the open one too (after its "Cannot reach"
// notice, which its next connection clears).
[[nodiscard]] rt::Task<void> run_connection(std::string address, models::AuthResponse auth,
                                            state::AppState state);

// Every REST call of the connection path is bounded, so that one stalled
// endpoint cannot hold a server's connection for ever.
inline constexpr std::chrono::seconds kRestTimeout{60};
// A connection that lasted this long reconnects at once after a loss.
inline constexpr std::chrono::seconds kStableConnection{10};
// Attempts never follow each other closer than this.
inline constexpr std::chrono::seconds kMinAttemptGap{1};
inline constexpr std::chrono::hours kRefreshPeriod{24};

// ---- sign-in ----

// The sign-in of the first saved entry with this address (later ones are not looked at).
[[nodiscard]] std::optional<models::AuthResponse> stored_auth(
    const state::Field<std::vector<models::ServerEntry>>& servers, const std::string& address);
// Renews the token: the new sign-in (saved), the saved one after a transient
// failure, or none when the server no longer accepts the user.
[[nodiscard]] rt::Task<std::optional<models::AuthResponse>> refresh_auth(api::Api api, std::string address,
                                                                         state::AppState state);
// Renews every 24 h; finishes only when the sign-in is gone or refused.
[[nodiscard]] rt::Task<void> refresh_periodically(std::string address, state::AppState state);

// ---- data loads ----

// Everything the open server's screens show; written only while the server is still open.
[[nodiscard]] rt::Task<void> load_server_data(api::Api api, std::string address, models::AuthResponse auth,
                                              state::AppState state);
// Sends again the read marks of this server that did not get through.
[[nodiscard]] rt::Task<void> flush_pending_reads(api::Api api, std::string address, state::AppState state);
// The unread summary and activity snapshot of a server that is not open.
[[nodiscard]] rt::Task<void> load_background_unread(api::Api api, std::string address, state::AppState state);

}  // namespace kestrune::session
