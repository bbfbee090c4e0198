/*
 * Keeps one DM WebSocket running for each server that should have one. sync_dm_links compares the
 * signed-in servers with the running tasks, stops the outdated ones and spawns run_link for the
 * new ones. run_link then loops: it loads the server's users, conversations and key over the API,
 * runs the socket until it ends, waits and tries again, unless the server turns out to have no DM
 * service. While the socket is open, run_dm_ws passes incoming events to handle_event, sends
 * queued texts and watches for silence. The tasks meet in the shared DM state, where link_senders
 * holds the sending end of the current session.
 */
#include "dm/link.hpp"

#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "account/dm_key_store.hpp"
#include "api/install_id.hpp"
#include "base/error.hpp"
#include "dm/events.hpp"
#include "dm/log.hpp"
#include "dm/lookups.hpp"
#include "json/read.hpp"
#include "models/dm_envelope.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "session/server_connection.hpp"
#include "session/socket_inputs.hpp"
#include "session/wake.hpp"
#include "session/ws_socket.hpp"
#include "state/app_state.hpp"
#include "state/dm_file.hpp"
#include "tls/trust.hpp"
#include "ui/tasks.hpp"

namespace kestrune::dm {

namespace {

// ---- the start-up of one attempt ----

// An answer of status 404 to either DM endpoint: the server has no DM service.
bool no_dm_service(const Error& error) { return error.is_status(404); }

// Failed is tried again after a wait and Unsupported ends the link task. Connected only means that
// the start-up requests succeeded; the socket is opened afterwards.
enum class Attempt : std::uint8_t { Failed, Unsupported, Connected };

// Each answer keeps its own error, so that start can tell a missing DM service from a passing
// failure and can do without the server info.
struct Loaded {
  Result<std::vector<models::UserEntry>> users;
  Result<std::vector<models::DmConversationEntry>> conversations;
  Result<std::optional<models::DmKey>> key;
  Result<models::ServerInfo> info;
};

rt::Task<Loaded> load(api::Api api) {
  // All four requests are spawned before the first is awaited, so they overlap and the load takes
  // about as long as the slowest one, not the sum.
  auto users = rt::spawn(api.list_users());
  auto conversations = rt::spawn(api.list_dm_conversations());
  auto key = rt::spawn(api.get_my_dm_key());
  auto info = rt::spawn(api.get_server_info());
  // Assigned one by one: g++ 12 mishandles a co_await inside a braced initialiser.
  Loaded loaded;
  loaded.users = co_await users;
  loaded.conversations = co_await conversations;
  loaded.key = co_await key;
  loaded.info = co_await info;
  co_return loaded;
}

rt::Task<void> flush_pending_reads(const api::Api& api, const state::AppState& state,
                                   const std::string& address) {
  // The routes are copied first because each accepted mark is erased from pending_reads while this
  // coroutine is suspended and resumed; looping over the set itself would not survive that. Marks
  // that fail again stay for the next start.
  std::vector<models::DmRoute> routes;
  for (const models::DmRoute& route : state->dm.pending_reads.peek())
    if (route.address == address) routes.push_back(route);
  for (const models::DmRoute& route : routes) {
    auto marked = co_await api.mark_dm_read(route.user_id);
    if (marked) state->dm.pending_reads.update([&](auto& pending) { pending.erase(route); });
  }
}

// Everything a successful start writes, in the order its readers expect.
void take_in(const state::AppState& state, const std::string& address, Loaded loaded) {
  // The users, conversations and key are dereferenced without a check, so the caller must have
  // made sure that all three hold values. The info may be an error; it isn't read here.
  std::vector<state::DmPeer> peers;
  for (const models::UserEntry& user : *loaded.users) peers.push_back(peer_of(user));
  bool pinned = false;
  state->dm.local.update([&](models::DmLocal& local) {
    // try_emplace keeps an existing pin and reports true only for a new one. With three peers of
    // whom one is new, pinned ends up true and the file is saved once, after the loop.
    for (const state::DmPeer& peer : peers)
      if (peer.public_key)
        pinned |= local.pins.try_emplace(state::pin_key({address, peer.user_id}), *peer.public_key).second;
  });
  if (pinned) (void)state::save_dm_local(state->dm.local.peek());
  state->dm.peers.update([&](auto& by_server) { by_server.insert_or_assign(address, std::move(peers)); });
  // The server's answer replaces this address's marks and leaves those of other servers alone.
  // This has to come before the conversations are moved into the state below.
  state->dm.unread.update([&](auto& unread) {
    std::erase_if(unread, [&](const models::DmRoute& r) { return r.address == address; });
    for (const models::DmConversationEntry& entry : *loaded.conversations)
      if (entry.unread) unread.insert({address, entry.peer_id});
  });
  state->dm.conversation_entries.update(
      [&](auto& by_server) { by_server.insert_or_assign(address, std::move(*loaded.conversations)); });
  state->dm.server_keys.update([&](auto& keys) { keys.insert_or_assign(address, std::move(*loaded.key)); });
}

rt::Task<Attempt> start(const api::Api& api, const state::AppState& state, const std::string& address) {
  if (auto healthy = co_await api.health(); !healthy) co_return Attempt::Failed;
  // Sent before the load, so that the unread flags fetched next already take these marks into
  // account; otherwise a conversation read while offline would come back as unread.
  co_await flush_pending_reads(api, state, address);
  Loaded loaded = co_await load(api);
  // The label is updated even if the rest of the load failed, and a failed info request doesn't
  // fail the attempt.
  if (loaded.info) {
    std::string name = loaded.info->name;
    state->dm.server_labels.update([&](auto& labels) { labels.insert_or_assign(address, std::move(name)); });
  }
  // A 404 for the conversations or the key decides, even when other requests failed in another
  // way: users timing out while the key answers 404 gives Unsupported. A 404 for the users alone
  // is an ordinary failure.
  if (!loaded.users || !loaded.conversations || !loaded.key) {
    if ((!loaded.conversations && no_dm_service(loaded.conversations.error())) ||
        (!loaded.key && no_dm_service(loaded.key.error())))
      co_return Attempt::Unsupported;
    co_return Attempt::Failed;
  }
  take_in(state, address, std::move(loaded));
  (void)co_await account::reconcile_server(state, address);
  co_return Attempt::Connected;
}

void set_status(const state::AppState& state, const std::string& address, state::LinkStatus status) {
  state->dm.link_status.update([&](auto& statuses) { statuses.insert_or_assign(address, status); });
}

template <class V, class K>
void erase_key(const state::Field<V>& signal, const K& key) {
  // Checks first, so that erasing a key that isn't there leaves the signal untouched.
  if (signal.peek().contains(key)) signal.update([&](auto& values) { values.erase(key); });
}

// The socket session raced against the token refresher: whichever ends first ends both.
rt::Task<SessionEnd> run_socket(api::Api api, state::AppState state, std::string address,
                                rt::Receiver<std::string> outgoing) {
  // A failure to add the device headers is folded into the request's own result, so one check
  // below covers both. It counts as an ordinary end, and run_link tries again later.
  auto request = api.ws_request_for("/ws/dm");
  if (request) {
    if (auto headers = api::device::add_headers(*request); !headers)
      request = std::unexpected(headers.error());
  }
  if (!request) {
    logger.warn("dm: can't build WebSocket request for {}: {}", address, request.error().message());
    co_return SessionEnd::Ended;
  }
  auto first = co_await rt::select(run_dm_ws(state, address, std::move(*request), std::move(outgoing)),
                                   session::refresh_periodically(address, state));
  // The index follows the argument order: 1 means the token refresher finished first, and there is
  // no session result to pass on.
  if (first.index() == 1) co_return SessionEnd::Ended;
  co_return std::get<0>(first);
}

// Stops a server's link and forgets what it loaded.
void forget_link(const state::AppState& state, const std::string& address) {
  std::optional<rt::JoinHandle<void>> task;
  // The handle is moved out of the map inside the update and cancelled after it, before the link's
  // entries are erased below.
  if (state->dm.link_tasks.peek().contains(address))
    state->dm.link_tasks.update(
        [&](auto& tasks) { task = std::move(tasks.extract(address).mapped().second); });
  if (task) task->cancel();
  const state::DmState& dm = state->dm;
  erase_key(dm.link_status, address);
  erase_key(dm.link_senders, address);
  erase_key(dm.peers, address);
  erase_key(dm.conversation_entries, address);
  erase_key(dm.server_keys, address);
  erase_key(dm.conflicts, address);
  erase_key(dm.publish_errors, address);
  dm.unread.update(
      [&](auto& unread) { std::erase_if(unread, [&](const auto& r) { return r.address == address; }); });
  // Lists are keyed by the peer's key and can mix messages from several servers, so they are all
  // dropped rather than picked apart. history_loaded goes with them, or an emptied conversation
  // would still count as fully loaded.
  dm.messages.set({});
  dm.history_loaded.set({});
}

}  // namespace

rt::Task<SessionEnd> run_dm_ws(state::AppState state, std::string address, net::WsRequest request,
                               rt::Receiver<std::string> outgoing) {
  auto opened = co_await session::open(std::move(request), tls::ws_connector(address));
  if (!opened) {
    logger.warn("dm: link to {} failed: {}", address, opened.error().text);
    // A 404 to the handshake makes run_link give up on the server; other failures lead to another
    // attempt.
    co_return opened.error().status == 404u ? SessionEnd::NoService : SessionEnd::Ended;
  }
  session::Socket& socket = *opened;
  // The server says in its handshake answer whether it understands idle messages. If it doesn't,
  // idle starts out false and the link begins under the ordinary keepalive rules.
  const bool idle_aware = api::device::idle_supported(socket.answer_headers());
  bool idle = idle_aware && api::device::idle_channel().borrow();

  const auto clock = rt::clock();
  // Counting starts at the opening, so a server that never sends a frame also runs into the
  // silence limit.
  rt::Instant last_frame = clock->now();
  std::optional<rt::Instant> probe;
  // Whether a frame came in since the probe was sent (compared by arrival, not
  // by time: the two can share one clock reading).
  bool probe_answered = false;

  session::SocketInputs inputs(socket, outgoing, idle_aware, last_frame + kKeepaliveTick, kKeepaliveTick);

  // An empty ping whose answer must come within 5 s; the next tick checks it.
  auto start_probe = [&]() -> rt::Task<bool> {
    // A false result means that the ping couldn't be sent, and the callers use it to end the loop.
    if (!co_await socket.send_ping({})) co_return false;
    probe = clock->now();
    probe_answered = false;
    // Moves the next tick to the moment the probe is due, instead of waiting for whatever is left
    // of the regular interval.
    inputs.restart_ticks(*probe + kProbeLimit);
    co_return true;
  };

  for (bool running = true; running;) {
    auto input = co_await inputs.next();
    if (!input) break;
    if (auto* frame = std::get_if<session::Frame>(&*input)) {
      // A frame of any kind proves that the link is alive, including one that is too large or
      // can't be parsed and is dropped below.
      last_frame = clock->now();
      probe_answered = true;
      if (frame->kind == session::Frame::Kind::Text && frame->data.size() > kMaxEventBytes) {
        // Read on the UI thread, so never read at all: no event needs this much.
        logger.warn("dm: dropped an event of {} bytes from {}", frame->data.size(), address);
      } else if (frame->kind == session::Frame::Kind::Text) {
        // A frame that is not an event is dropped; the session goes on.
        if (auto event = json::from_str<models::DmEvent>(frame->data))
          handle_event(state, address, std::move(*event));
      }
      // Reached for dropped frames as well, so each frame taken from the inputs is matched by one
      // call.
      inputs.frame_handled();
    } else if (std::holds_alternative<session::SocketEnded>(*input)) {
      running = false;
    } else if (auto* text = std::get_if<session::OutgoingText>(&*input)) {
      // A failed send ends the session; run_link then reconnects.
      running = co_await socket.send_text(std::move(text->text));
    } else if (std::holds_alternative<session::Woke>(*input)) {
      // After a wake-up the connection may be dead without either side having noticed, so it is
      // tested at once. An idle link skips this and is probed when it leaves idle.
      if (!idle) running = co_await start_probe();
    } else if (auto* change = std::get_if<session::IdleChanged>(&*input)) {
      // A change that repeats the current value is ignored. Leaving idle first tells the server
      // and then probes, because no pings were sent in the meantime.
      if (change->idle != idle) {
        idle = change->idle;
        running = co_await socket.send_text(api::device::idle_message(idle));
        if (running && !idle) running = co_await start_probe();
      }
    } else if (std::holds_alternative<session::Tick>(*input)) {
      const rt::Instant now = clock->now();
      // An answered probe is cleared and the tick goes on to the silence check. An unanswered one
      // breaks off once the limit has passed: a probe sent at second 100 with a limit of 5 is
      // judged by the tick at 105.
      if (probe && probe_answered) {
        probe.reset();
      } else if (probe && now - *probe >= kProbeLimit) {
        logger.warn("dm: no answer from {} after waking up, reconnecting", address);
        break;
      }
      // An idle link sends no pings here and is measured against its own silence limit.
      if (idle) {
        if (now - last_frame > kIdleSilenceLimit) {
          logger.warn("dm: idle link to {} went quiet, reconnecting", address);
          break;
        }
      } else if (now - last_frame > kSilenceLimit) {
        logger.warn("dm: link to {} timed out", address);
        break;
      } else {
        // The answer to this ping refreshes last_frame, so a quiet but healthy link stays below
        // the silence limit.
        running = co_await socket.send_ping({});
      }
    }
  }
  co_return SessionEnd::Ended;
}

rt::Task<void> run_link(std::string address, state::AppState state) {
  const auto clock = rt::clock();
  rt::Duration delay = session::wake::kFirstDelay;
  for (;;) {
    set_status(state, address, state::LinkStatus::Connecting);
    auto api = api_for(state, address);
    if (!api) co_return;
    const Attempt attempt = co_await start(*api, state, address);
    if (attempt == Attempt::Unsupported) {
      set_status(state, address, state::LinkStatus::Unsupported);
      // The finished task stays in link_tasks, so sync_dm_links doesn't start another one for this
      // server until the entry is forgotten.
      co_return;
    }
    if (attempt == Attempt::Connected) {
      auto [tx, rx] = rt::unbounded<std::string>();
      // The sender is stored before the status changes, so that code reacting to Connected finds
      // it. Texts sent before the handshake is done wait in the channel.
      state->dm.link_senders.update([&](auto& senders) { senders.insert_or_assign(address, std::move(tx)); });
      set_status(state, address, state::LinkStatus::Connected);
      const rt::Instant connected_at = clock->now();
      const SessionEnd end = co_await run_socket(*api, state, address, std::move(rx));
      // Removed as soon as the session is over, so that nothing more is queued for a receiver that
      // is gone.
      erase_key(state->dm.link_senders, address);
      if (end == SessionEnd::NoService) {
        set_status(state, address, state::LinkStatus::Unsupported);
        co_return;
      }
      // Only a session that lasted long enough resets the wait. A server that accepts and drops
      // the link right away keeps the delay it had reached, so it isn't called in a tight loop.
      if (clock->now() - connected_at > kStableLink) delay = session::wake::kFirstDelay;
    }
    set_status(state, address, state::LinkStatus::Disconnected);
    const bool woke = co_await session::wake::backoff(delay);
    delay = session::wake::next_delay(delay, woke);
  }
}

void sync_dm_links(const state::AppState& state) {
  // The servers and the active one are read with get, so a reactive caller runs again when they
  // change. link_tasks is only peeked at, because this function changes it itself.
  const auto active = state->server.active_server.get();
  std::map<std::string, std::string> wanted;
  for (const models::ServerEntry& entry : state->server.servers.get()) {
    // A sleeping server gets a link only while it is the active one, and a server without a login
    // gets none.
    if (!entry.auth || (entry.asleep && entry.address != active)) continue;
    // If an address is listed twice, the first entry with a login decides the user id.
    wanted.try_emplace(entry.address, entry.auth->user_id);
  }
  // Collected first, because forget_link takes entries out of the very map this loop walks
  // through.
  std::vector<std::string> stale;
  for (const auto& [address, task] : state->dm.link_tasks.peek()) {
    auto want = wanted.find(address);
    // A link belongs to one account. If the same address is now signed in as another user, the old
    // link is stale and is replaced by a new one below.
    if (want == wanted.end() || want->second != task.first) stale.push_back(address);
  }
  for (const std::string& address : stale) forget_link(state, address);
  for (auto& [address, user_id] : wanted) {
    // Links that are still right keep running. Stale ones were removed above, so a server whose
    // user changed passes this check and is started again.
    if (state->dm.link_tasks.peek().contains(address)) continue;
    // The root scope: the link outlives whichever component ran this.
    auto handle = rt::spawn(run_link(address, state));
    state->dm.link_tasks.update([&](auto& tasks) {
      // The user id is kept beside the handle for the comparison at the next call.
      tasks.insert_or_assign(address, std::make_pair(std::move(user_id), std::move(handle)));
    });
  }
}

}  // namespace kestrune::dm
