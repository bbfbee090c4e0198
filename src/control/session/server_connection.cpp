#include "session/server_connection.hpp"

#include <map>
#include <utility>
#include <variant>

#include "account/login.hpp"
#include "account/vault_sync.hpp"
#include "api/install_id.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/server_sign_out.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "session/event_socket.hpp"
#include "session/log.hpp"
#include "session/wake.hpp"
#include "state/app_state.hpp"
#include "state/server_activity.hpp"
#include "tls/trust.hpp"
#include "ui/tasks.hpp"

namespace kestrune::session {

namespace {

const base::log::Logger identity_logger("account");

constexpr std::string_view kExpired = "Your session has expired \u2014 please log in again.";

// A server that is asleep is connected only while it is needed, so its copy
// of the identity's vault is synced whenever such a connection comes up. The
// sync outlives this connection.
void sync_vault_if_woken(const state::AppState& state, const std::string& address) {
  if (!state->account.identity.peek()) return;
  for (const auto& entry : state->server.servers.peek()) {
    if (entry.address != address || !entry.asleep || !entry.identity) continue;
    if (entry.auth) ui::spawn_root(account::sync_woken(address, entry.auth->token, state));
    return;
  }
}

void set_status(const state::AppState& state, const std::string& address, state::ConnStatus status) {
  auto current = state->server.conn_statuses.peek().find(address);
  if (current != state->server.conn_statuses.peek().end() && current->second == status) return;
  state->server.conn_statuses.update([&](auto& statuses) { statuses[address] = status; });
}

template <class Map>
void erase_key(const state::Field<Map>& signal, const std::string& address) {
  if (signal.peek().contains(address)) signal.update([&](Map& map) { map.erase(address); });
}

void save_auth(const state::AppState& state, const std::string& address, const models::AuthResponse& auth) {
  state->server.servers.update([&](std::vector<models::ServerEntry>& servers) {
    for (auto& entry : servers) {
      if (entry.address == address) {
        entry.auth = auth;
        return;
      }
    }
  });
}

void expire(const state::AppState& state, const std::string& address) {
  engine_control::log_out(state, address);
  state->desktop.notice.set(std::string(kExpired));
}

bool is_open(const state::AppState& state, const std::string& address) {
  return state->server.active_server.peek() == address;
}

std::string unreachable_prefix(const std::string& address) {
  return fmt::format("Cannot reach {}: ", address);
}

// The server answers again: a toast about reaching it would now be wrong,
// whichever attempt put it there ("Cannot reach" names the server; the
// socket's own notice counts when this connection's last socket left it).
// Any other notice stays.
void clear_connection_notice(const state::AppState& state, const std::string& address, bool socket_failed) {
  const auto& notice = state->desktop.notice.peek();
  if (!notice) return;
  if (notice->starts_with(unreachable_prefix(address)) || (socket_failed && *notice == kSocketFailedNotice))
    state->desktop.notice.set(std::nullopt);
}

// The handshake request of "/ws": bearer, the invisible marker, the install id.
Result<net::WsRequest> socket_request(const api::Api& api, const state::AppState& state) {
  auto request = api.ws_request_for("/ws");
  if (!request) return std::unexpected(request.error());
  if (state->presence.manual_status.peek() == "invisible")
    KESTRUNE_TRY(request->set_header("x-kestrune-status", "invisible"));
  KESTRUNE_TRY(api::device::add_headers(*request));
  return request;
}

// Why the socket race ended.
enum class Ended { Lost, Stale, Expired, Oversize, Malformed };

rt::Task<Ended> run_socket(net::WsRequest request, std::string address, state::AppState state,
                           rt::Receiver<std::string> outgoing) {
  auto first = co_await rt::select(session::run_ws(std::move(request), address, state, std::move(outgoing)),
                                   refresh_periodically(address, state));
  if (first.index() == 1) co_return Ended::Expired;
  switch (std::get<0>(first)) {
    case session::WsOutcome::Unauthorized:
      co_return Ended::Expired;
    case session::WsOutcome::Stale:
      co_return Ended::Stale;
    case session::WsOutcome::Oversize:
      co_return Ended::Oversize;
    case session::WsOutcome::Malformed:
      co_return Ended::Malformed;
    case session::WsOutcome::Lost:
      break;
  }
  co_return Ended::Lost;
}

}  // namespace

// ---- the set of connection tasks ----

void sync_connections(const state::AppState& state) {
  const auto active = state->server.active_server.get();
  const auto voice = state->voice.voice_server.get();
  const auto resume = state->voice.voice_resume.get();
  std::map<std::string, models::AuthResponse> wanted;
  for (const auto& entry : state->server.servers.get()) {
    const bool needed =
        entry.address == active || entry.address == voice || (resume && resume->address == entry.address);
    if (entry.asleep && !needed) continue;
    if (!entry.auth) continue;
    wanted.insert_or_assign(entry.address, *entry.auth);
  }
  std::vector<std::pair<std::string, std::string>> running;
  for (const auto& [address, task] : state->server.connection_tasks.peek())
    running.emplace_back(address, task.first);
  for (const auto& [address, user_id] : running) {
    auto it = wanted.find(address);
    if (it == wanted.end() || it->second.user_id != user_id) drop_connection(state, address);
  }
  for (auto& [address, auth] : wanted) {
    if (state->server.connection_tasks.peek().contains(address)) continue;
    set_status(state, address, state::ConnStatus::Connecting);
    auto user_id = auth.user_id;
    // At the application root: the task outlives whichever component ran this.
    auto handle = rt::spawn(run_connection(address, auth, state));
    state->server.connection_tasks.update([&](auto& tasks) {
      tasks.insert_or_assign(address, std::make_pair(std::move(user_id), std::move(handle)));
    });
  }
}

void drop_connection(const state::AppState& state, const std::string& address) {
  std::optional<state::TaskHandle> task;
  if (auto it = state->server.connection_tasks.peek().find(address);
      it != state->server.connection_tasks.peek().end()) {
    state->server.connection_tasks.update([&](auto& tasks) {
      auto node = tasks.extract(address);
      task = std::move(node.mapped().second);
    });
  }
  if (task) task->cancel();
  erase_key(state->server.conn_statuses, address);
  erase_key(state->server.ws_tx_by_server, address);
  erase_key(state->server.ping_history, address);
  erase_key(state->server.server_unread, address);
  state::server_activity::forget(state->server.server_activity, address);
  if (is_open(state, address)) state->server.ws_tx.set(std::nullopt);
}

void select_server(const state::AppState& state, const std::string& address) {
  if (state->server.active_server.peek() != address) state->server.active_server.set(address);
  auto it = state->server.conn_statuses.peek().find(address);
  if (it != state->server.conn_statuses.peek().end() && it->second == state::ConnStatus::Connected) return;
  drop_connection(state, address);
  sync_connections(state);
}

// ---- one server's connection ----

rt::Task<void> run_connection(std::string address, models::AuthResponse auth, state::AppState state) {
  const auto clock = rt::clock();
  rt::Duration delay = session::wake::kFirstDelay;
  bool attempted = false;
  bool told_unreachable = false;
  bool logged_unreachable = false;  // the first failed probe is logged, not every retry
  bool socket_failed = false;       // the last socket attempt left its notice
  // A server that sends what the socket refuses would do so again at once:
  // it is said (and logged) once, and its reconnects back off.
  bool told_refused = false;
  std::optional<rt::Instant> attempt_start;
  for (;;) {
    // Even a connection that counts as stable is not retried in a tight loop.
    if (attempt_start && clock->now() - *attempt_start < kMinAttemptGap)
      co_await rt::sleep_until(*attempt_start + kMinAttemptGap);

    if (auto saved = stored_auth(state->server.servers, address)) auth = std::move(*saved);
    api::Api api{address, auth.token};

    bool wait = true;
    if (auto healthy = co_await rt::timeout(kRestTimeout, api.health()); !healthy) {
      if (tls::certificate_changed(address)) {
        set_status(state, address, state::ConnStatus::Failed);
        state->desktop.notice.set(std::string(tls::kCertificateChangedSentence));
        co_return;
      }
      if (!attempted) {
        // The open server says so once; like any other server it is then
        // probed again with the growing delay, so that it comes back by
        // itself when its server does.
        if (is_open(state, address) && !told_unreachable) {
          state->desktop.notice.set(unreachable_prefix(address) + healthy.error().message());
          told_unreachable = true;
        }
        if (!logged_unreachable) logger.warn("{} is unreachable: {}", address, healthy.error().message());
        logged_unreachable = true;
        set_status(state, address, state::ConnStatus::Failed);
      } else {
        set_status(state, address, state::ConnStatus::Reconnecting);
      }
    } else {
      auto refreshed = co_await refresh_auth(api, address, state);
      if (!refreshed) {
        expire(state, address);
        co_return;
      }
      auth = std::move(*refreshed);
      api.token = auth.token;
      set_status(state, address, state::ConnStatus::Connected);
      clear_connection_notice(state, address, socket_failed);
      socket_failed = false;
      sync_vault_if_woken(state, address);

      if (is_open(state, address))
        co_await load_server_data(api, address, auth, state);
      else
        co_await load_background_unread(api, address, state);

      auto [tx, rx] = rt::unbounded<std::string>();
      state->server.ws_tx_by_server.update([&](auto& senders) { senders.insert_or_assign(address, tx); });
      if (is_open(state, address)) state->server.ws_tx.set(tx);
      attempted = true;
      attempt_start = clock->now();

      bool stable = false;
      bool sound_allowed = false;
      if (auto request = socket_request(api, state); !request) {
        logger.warn("can't build WebSocket request for {}: {}", address, request.error().message());
      } else {
        const Ended ended = co_await run_socket(std::move(*request), address, state, std::move(rx));
        switch (ended) {
          case Ended::Expired:
            expire(state, address);
            co_return;
          case Ended::Stale:
            stable = true;
            break;
          case Ended::Oversize:
          case Ended::Malformed:
            if (!told_refused) {
              const bool oversize = ended == Ended::Oversize;
              logger.warn("{} sent {}; reconnecting with a growing delay", address,
                          oversize ? "a message over the size limit" : "a malformed frame");
              state->desktop.notice.set(std::string(oversize ? kOversizeFrameNotice : kMalformedFrameNotice));
              told_refused = true;
            }
            break;
          case Ended::Lost:
            stable = clock->now() - *attempt_start >= kStableConnection;
            sound_allowed = true;
            socket_failed = state->desktop.notice.peek() == kSocketFailedNotice;
            if (stable) told_refused = false;
            break;
        }
      }
      set_status(state, address, state::ConnStatus::Reconnecting);
      state::server_activity::forget(state->server.server_activity, address);
      if (stable) {
        const auto& resume = state->voice.voice_resume.peek();
        if (sound_allowed && resume && resume->address == address)
          engine_control::play_notification(state, models::notify_sound::Sound::disconnected);
        delay = session::wake::kFirstDelay;
        wait = false;
      }
    }
    if (wait) {
      const bool woke = co_await session::wake::backoff(delay);
      delay = session::wake::next_delay(delay, woke);
    }
  }
}

// ---- sign-in ----

std::optional<models::AuthResponse> stored_auth(const state::Field<std::vector<models::ServerEntry>>& servers,
                                                const std::string& address) {
  for (const auto& entry : servers.peek()) {
    if (entry.address == address) return entry.auth;
  }
  return std::nullopt;
}

rt::Task<std::optional<models::AuthResponse>> refresh_auth(api::Api api, std::string address,
                                                           state::AppState state) {
  if (!api.token) api.token = std::string();
  auto answer = co_await rt::timeout(kRestTimeout, api.refresh_token());
  if (!answer) {
    logger.warn("token refresh failed, keeping current token: {}", answer.error().message());
    co_return stored_auth(state->server.servers, address);
  }
  if (auto* renewed = std::get_if<models::AuthResponse>(&*answer)) {
    save_auth(state, address, *renewed);
    co_return *renewed;
  }
  // Refused: an identity account signs in again with the identity's key.
  auto relogin = co_await rt::timeout(kRestTimeout, account::reauth(state, address));
  if (!relogin) {
    identity_logger.warn("identity: re-login to {} failed: {}", address, relogin.error().message());
    co_return std::nullopt;
  }
  if (*relogin) save_auth(state, address, **relogin);
  co_return *relogin;
}

rt::Task<void> refresh_periodically(std::string address, state::AppState state) {
  for (;;) {
    co_await rt::sleep(kRefreshPeriod);
    auto saved = stored_auth(state->server.servers, address);
    if (!saved) co_return;
    api::Api api{address, saved->token};  // named: a temporary in a co_await is destroyed twice by g++ 12
    auto renewed = co_await refresh_auth(std::move(api), address, state);
    if (!renewed) co_return;
  }
}

}  // namespace kestrune::session
