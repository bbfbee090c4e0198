/*
 * Connects the transfer engine to the application state. host_of builds a Host whose functions
 * look things up in the state, and the overloads taking an AppState make such a host and pass the
 * call on. on_signal sorts a server's transfer events by kind: offers go to the engine, a resume
 * request restarts a matching send, and a cancel settles a row that was still waiting for an
 * answer.
 */
#include "engine_control/transfer_signalling.hpp"

#include <algorithm>

#include "desktop/notify.hpp"
#include "engine_control/desktop_links.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/transfer_engine.hpp"
#include "engine_control/transfer_send.hpp"
#include "json/read.hpp"
#include "state/app_state.hpp"
#include "state/transfer_history.hpp"
#include "transfer/quic/direct.hpp"

namespace kestrune::engine_control::transfers {

using state::AppState;

Host host_of(const AppState& s, std::shared_ptr<desktop::file_chooser::Dialogs> given) {
  return host_of(s, engines(s), std::move(given));
}

Host host_of(const AppState& s, Engines& engines, std::shared_ptr<desktop::file_chooser::Dialogs> given) {
  // The desktop dialogs are created at the first call and shared by later hosts; a caller's own
  // dialogs take their place for that host.
  static const auto dialogs = desktop::file_chooser::desktop_dialogs();
  Host host{.transfers = s->transfers, .running = engines.transfers};
  // The functions capture the state handle by value, so a host may outlive the reference it was
  // built from. Queue and token are looked up at each call, so a host kept for long sees a
  // server's current ones.
  host.outgoing = [s](const std::string& server) -> std::optional<rt::Sender<std::string>> {
    const auto& queues = s->server.ws_tx_by_server.peek();
    auto it = queues.find(server);
    if (it == queues.end()) return std::nullopt;
    return it->second;
  };
  host.token = [s](const std::string& server) -> std::optional<std::string> {
    auto auth = s->server.auth_for(server);
    if (!auth) return std::nullopt;
    return auth->token;
  };
  host.notify = [s](const std::string& title, const std::string& body) {
    engine_control::notify::file_transfer(s, title, body);
  };
  host.offer_sound = [s] { engine_control::play_notification(s, models::notify_sound::Sound::message); };
  host.dialogs = given ? std::move(given) : dialogs;
  host.direct = transfer::quic::direct_path();
  host.notice = [s](std::string text) { s->desktop.notice.set(std::move(text)); };
  host.server_name = [s] { return s->server.server_name.peek(); };
  host.avatar_url = [s](const std::string& user_id) { return s->user_avatar_url(user_id); };
  return host;
}

namespace {

using json::text_member;

}  // namespace

void on_signal(const AppState& s, const std::string& address, const std::string& transfer_id,
               nlohmann::json event) {
  const std::string kind = text_member(event, "event").value_or("");
  const auto& rows = s->transfers.rows;
  if (kind == "file_offer") {
    on_offer(s, address, transfer_id, std::move(event));
  } else if (kind == "file_resume") {
    const std::string peer = text_member(event, "from_user").value_or("");
    // The request must name an interrupted send to the same peer on the same server. Knowing the
    // transfer id alone restarts nothing.
    const bool resumable = std::ranges::any_of(rows.peek(), [&](const Transfer& t) {
      return t.id == transfer_id && t.direction == Direction::Send && t.server == address &&
             t.peer_id == peer && t.status.state == State::Interrupted;
    });
    if (resumable) resume(s, transfer_id);
  } else if (kind == "file_cancel") {
    const auto& list = rows.peek();
    auto row = std::ranges::find(list, transfer_id, &Transfer::id);
    if (row == list.end()) return;
    // State and direction are copied out before set_status changes the list that the iterator
    // points into.
    const auto state = row->status.state;
    const auto direction = row->direction;
    // An open offer ends as cancelled with the sender's reason. A receive that waits for its
    // resume goes back to Interrupted, so the user can try again, and rows in other states aren't
    // changed here.
    if (state == State::Offered)
      set_status(rows, transfer_id, Status::cancelled(text_member(event, "reason")));
    else if (state == State::Waiting && direction == Direction::Receive)
      set_status(rows, transfer_id, Status::of(State::Interrupted));
  }
}

void on_offer(const AppState& state, const std::string& address, const std::string& transfer_id,
              nlohmann::json event) {
  on_offer(host_of(state), address, transfer_id, event);
}

// Not a coroutine: the host is taken from the state now, while the caller's
// reference is alive; the task then owns its copy.
rt::Task<void> drain_updates(const AppState& state, Engines& engines) {
  return drain_updates(host_of(state, engines));
}

// The host is a temporary, which is enough because the engine's open_send copies it into its task
// before returning.
void open_send(const AppState& state, std::string address, std::string peer_id, std::string peer_name) {
  open_send(host_of(state), std::move(address), std::move(peer_id), std::move(peer_name));
}

void resume(const AppState& state, const std::string& transfer_id) { resume(host_of(state), transfer_id); }

}  // namespace kestrune::engine_control::transfers
