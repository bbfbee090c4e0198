#pragma once
// The transfers as the rest of the program calls them, with the application
// state: what the event connection hands over (the frames of transfers that
// have no running session), the update drain the root component starts, and
// the member menu's "Send file…". Each builds the transfer engine's Host from
// the state: the servers' outgoing queues and sign-ins, the desktop's
// notifications and file choosers, the notification sounds.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::desktop::file_chooser {
class Dialogs;
}

namespace kestrune::engine_control {
struct Engines;
}

namespace kestrune::engine_control::transfers {

struct Host;

// The engine's host for this state, for the screens' own calls of the
// engine; `dialogs`, when given, replaces the desktop's file choosers.
[[nodiscard]] Host host_of(const state::AppState& state,
                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs = nullptr);
// The same on the state's engines in hand.
[[nodiscard]] Host host_of(const state::AppState& state, Engines& engines,
                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs = nullptr);

// A "file_..." frame of `address` that no running session took: a
// "file_offer" (see on_offer), a "file_resume" of an interrupted outgoing
// transfer to the same member on that server (resumed), or a "file_cancel" of
// an offered row (cancelled, with the reason given) or of a receive waiting
// for its sender to resume (interrupted). Anything else is dropped.
void on_signal(const state::AppState& state, const std::string& address, const std::string& transfer_id,
               nlohmann::json event);

// A "file_offer" of no running transfer: a matching resume is accepted, any
// other offer becomes an offered receive row.
void on_offer(const state::AppState& state, const std::string& address, const std::string& transfer_id,
              nlohmann::json event);

// The long-lived task that applies the sessions' reports to the rows; the
// program's owner starts it once, with the state's engines.
[[nodiscard]] rt::Task<void> drain_updates(const state::AppState& state, Engines& engines);

// "Send file…" of a member: asks the server for its transfer abilities, then
// sets the pending send request (which opens the send dialog) or a notice.
void open_send(const state::AppState& state, std::string address, std::string peer_id, std::string peer_name);

// Continues the interrupted outgoing transfer of that id.
void resume(const state::AppState& state, const std::string& transfer_id);

}  // namespace kestrune::engine_control::transfers
