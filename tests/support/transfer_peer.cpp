/*
 * Plays the server side of a file transfer between two members. JSON actions arrive over a
 * websocket or through act_as(), State::act turns them into events, and send_event delivers those
 * to a member's socket or in-process callback. For the relay, each side opens a socket under the
 * transfer's id; the second completes the pair, both are told "ready", and binary messages then
 * pass from one to the other. The options bend this flow with delays, early closes, cuts or
 * replaced candidates.
 */
#include "support/transfer_peer.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

using Json = nlohmann::json;

namespace {
constexpr std::size_t kRelayQueued = 4 * 1024 * 1024;
}  // namespace

// The options, maps and counters are under `mutex`, which is not recursive: the code copies what
// it needs, releases the lock and only then calls the server or a callback. Keep to that, since a
// callback may come straight back through act_as().
struct TransferPeerServer::State {
  FakeServer& server;
  mutable std::mutex mutex;
  Options options;
  std::map<ConnectionId, std::string> user_of;                           // "/ws" connection -> user
  std::map<std::string, ConnectionId> events_of;                         // user -> "/ws" connection
  std::map<std::string, std::string> names;                              // user -> the name offers show
  std::map<std::string, std::function<void(const std::string&)>> local;  // in-process members
  struct Transfer {
    std::string sender, receiver;
  };
  std::map<std::string, Transfer> transfers;                       // by id
  // At most one socket waits here per id; the second empties the list, so two later ones form a
  // new pair.
  std::map<std::string, std::vector<ConnectionId>> relay_sockets;  // by transfer id
  std::map<ConnectionId, ConnectionId> relay_peer;
  std::size_t relayed = 0;
  std::size_t pairs = 0;
  bool cut_done = false;

  explicit State(FakeServer& s, Options o) : server(s), options(o) {}

  // A user with neither a socket nor a callback gets nothing, and the caller is not told.
  void send_event(const std::string& user, Json event) {
    std::optional<ConnectionId> to;
    std::function<void(const std::string&)> deliver;
    {
      std::lock_guard lock(mutex);
      // A program signed in as an in-process member speaks for them.
      if (auto socket = events_of.find(user); socket != events_of.end())
        to = socket->second;
      else if (auto it = local.find(user); it != local.end())
        deliver = it->second;
    }
    if (deliver)
      deliver(event.dump());
    else if (to)
      server.send_text(*to, event.dump());
  }

  void on_action(ConnectionId from, const std::string& text) {
    std::string user;
    {
      std::lock_guard lock(mutex);
      user = user_of[from];
    }
    act(user, text);
  }

  void act(const std::string& user, const std::string& text) {
    // With exceptions off, broken JSON gives a discarded value that is not an object, so it is
    // ignored here.
    auto action = Json::parse(text, nullptr, false);
    if (!action.is_object() || !action.contains("transfer_id")) return;
    Options opts;
    {
      std::lock_guard lock(mutex);
      opts = options;
    }
    const std::string id = action["transfer_id"];
    const std::string kind = action.value("action", "");
    // The other side depends on who speaks: the sender's events go to the receiver, anyone else's
    // to the sender. An id without an offer gives an empty user.
    auto other = [&]() -> std::string {
      std::lock_guard lock(mutex);
      auto& t = transfers[id];
      return user == t.sender ? t.receiver : t.sender;
    };
    if (kind == "file_offer") {
      {
        std::lock_guard lock(mutex);
        transfers[id] = Transfer{user, action.value("to_user", "")};
      }
      // Starting from a copy passes on whatever further fields the sender put in the offer.
      Json e = action;
      e.erase("action");
      e.erase("to_user");
      e["event"] = "file_offer";
      e["from_user"] = user;
      {
        std::lock_guard lock(mutex);
        auto name = names.find(user);
        e["from_name"] = name != names.end() ? name->second : "User " + user;
      }
      // The lock must be free here, as both calls take it.
      send_event(transfers_receiver(id), e);
    } else if (kind == "file_answer") {
      if (action.value("accept", false)) {
        // Both sides get the same event, so they agree on the offset and on whether to use the
        // relay, which either the options or the answering member can ask for.
        Json accepted{{"event", "file_accepted"},
                      {"transfer_id", id},
                      {"offset", action.value("offset", 0)},
                      {"relay", opts.relay || action.value("relay", false)},
                      {"relay_allowed", opts.relay_allowed},
                      {"stun_port", opts.stun_port}};
        send_event(user, accepted);
        send_event(other(), accepted);
      } else {
        send_event(other(), Json{{"event", "file_cancel"}, {"transfer_id", id}, {"reason", "Declined"}});
      }
    } else if (kind == "file_signal") {
      Json payload = action["payload"];
      // Signals are otherwise passed on as they came; here the candidates give way to a single one
      // on a loopback port.
      if (opts.break_candidates && payload.is_object() && payload.contains("quic") &&
          payload["quic"].is_object())
        payload["quic"]["candidates"] = Json::array({"candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"});
      send_event(other(), Json{{"event", "file_signal"}, {"transfer_id", id}, {"payload", payload}});
    } else if (kind == "file_cancel") {
      Json e{{"event", "file_cancel"}, {"transfer_id", id}};
      e["reason"] = action.contains("reason") ? action["reason"] : Json();
      send_event(other(), e);
    } else if (kind == "file_resume") {
      // Goes to the member the action names, so it needs no offer recorded under this id.
      send_event(action.value("to_user", ""),
                 Json{{"event", "file_resume"}, {"transfer_id", id}, {"from_user", user}});
    }
  }

  std::string transfers_receiver(const std::string& id) {
    std::lock_guard lock(mutex);
    return transfers[id].receiver;
  }

  void on_relay_open(ConnectionId c) {
    auto conn = server.connection(c);
    if (!conn) return;
    auto id = conn->path.substr(std::string("/ws/transfer/").size());
    std::optional<std::pair<ConnectionId, ConnectionId>> paired;
    Options opts;
    {
      std::lock_guard lock(mutex);
      opts = options;
      auto& sockets = relay_sockets[id];
      sockets.push_back(c);
      if (sockets.size() == 2) {
        relay_peer[sockets[0]] = sockets[1];
        relay_peer[sockets[1]] = sockets[0];
        paired.emplace(sockets[0], sockets[1]);
        sockets.clear();
        ++pairs;
      }
    }
    // A pair completed by this socket is already counted by now; the option only keeps "ready"
    // from being sent.
    if (opts.close_before_ready) {
      server.close(c);
      return;
    }
    if (!paired) return;
    auto [a, b] = *paired;
    auto ready = [this, a, b] {
      server.send_text(a, "ready");
      server.send_text(b, "ready");
    };
    if (opts.ready_delay.count() == 0) {
      ready();
    } else {
      std::thread([ready, d = opts.ready_delay] {
        std::this_thread::sleep_for(d);
        ready();
      }).detach();
    }
  }

  void on_relay_binary(ConnectionId c, const std::string& data) {
    std::optional<ConnectionId> to;
    bool cut = false;
    {
      std::lock_guard lock(mutex);
      if (auto it = relay_peer.find(c); it != relay_peer.end()) to = it->second;
      // Counts both directions and every pair, including the message that triggers the cut. With a
      // limit of 1000 and 600-byte messages, the first is forwarded; the second brings the count
      // to 1200, so both sockets are dropped and it is not passed on.
      relayed += data.size();
      if (options.cut_after_bytes && !cut_done && relayed >= *options.cut_after_bytes) {
        cut_done = true;
        cut = true;
      }
    }
    if (cut) {
      server.drop(c);
      if (to) server.drop(*to);
      return;
    }
    if (to) server.send_binary(*to, data);
  }
};

// For a server whose "/ws" is free: the other constructor sets up the state and the relay, then
// this one adds the event socket and takes the user from its authorization header.
TransferPeerServer::TransferPeerServer(FakeServer& server, Options options)
    : TransferPeerServer(server, options, Shared{}) {
  // The handlers are given to the server, so they hold the state weakly and do nothing once it has
  // gone.
  std::weak_ptr<State> weak = state_;
  WsEndpoint events;
  events.on_open = [weak, &server](ConnectionId c) {
    auto s = weak.lock();
    if (!s) return;
    auto conn = server.connection(c);
    if (!conn) return;
    auto auth = conn->handshake.header("authorization").value_or("");
    // "Bearer 7" gives user 7; a header without the prefix is taken whole.
    auto user = auth.starts_with("Bearer ") ? auth.substr(7) : auth;
    std::lock_guard lock(s->mutex);
    s->user_of[c] = user;
    s->events_of[user] = c;
  };
  events.on_text = [weak](ConnectionId c, const std::string& text) {
    if (auto s = weak.lock()) s->on_action(c, text);
  };
  server.websocket("/ws", events);
}

// Registers just the relay. Whoever owns "/ws" has to pass its opens, texts and closes to the
// handle_ methods, or events find no socket to go to.
TransferPeerServer::TransferPeerServer(FakeServer& server, Options options, Shared)
    : state_(std::make_shared<State>(server, options)) {
  std::weak_ptr<State> weak = state_;
  WsEndpoint relay;
  relay.on_open = [weak](ConnectionId c) {
    if (auto s = weak.lock()) s->on_relay_open(c);
  };
  relay.on_binary = [weak](ConnectionId c, const std::string& data) {
    if (auto s = weak.lock()) s->on_relay_binary(c, data);
  };
  // A relay holds a sender back while its partner has this much queued, as a
  // real server's socket buffers would; without it a slow receiver made the
  // queue (and this process) grow with the file.
  relay.hold_reading = [weak](ConnectionId c) {
    auto s = weak.lock();
    if (!s) return false;
    std::optional<ConnectionId> peer;
    {
      std::lock_guard lock(s->mutex);
      if (auto it = s->relay_peer.find(c); it != s->relay_peer.end()) peer = it->second;
    }
    return peer && s->server.unsent_bytes(*peer) > kRelayQueued;
  };
  relay.on_close = [weak](ConnectionId c) {
    auto s = weak.lock();
    if (!s) return;
    std::optional<ConnectionId> peer;
    {
      std::lock_guard lock(s->mutex);
      if (auto it = s->relay_peer.find(c); it != s->relay_peer.end()) peer = it->second;
    }
    if (peer) s->server.close(*peer);
  };
  server.websocket("/ws/transfer/*", relay);
}

TransferPeerServer::~TransferPeerServer() = default;

void TransferPeerServer::handle_open(ConnectionId connection, std::string_view user_id,
                                     std::string_view name) {
  std::lock_guard lock(state_->mutex);
  state_->user_of[connection] = std::string(user_id);
  state_->events_of[std::string(user_id)] = connection;
  state_->names[std::string(user_id)] = std::string(name);
}

// False means the message is not a file action and is left to the caller; no state has changed
// then.
bool TransferPeerServer::handle_text(ConnectionId connection, const std::string& message) {
  auto action = Json::parse(message, nullptr, false);
  if (!action.is_object() || !action.contains("action") || !action["action"].is_string() ||
      !action["action"].get<std::string>().starts_with("file_"))
    return false;
  state_->on_action(connection, message);
  return true;
}

void TransferPeerServer::handle_close(ConnectionId connection) {
  std::lock_guard lock(state_->mutex);
  auto user = state_->user_of.find(connection);
  if (user == state_->user_of.end()) return;
  if (auto events = state_->events_of.find(user->second);
      events != state_->events_of.end() && events->second == connection)
    state_->events_of.erase(events);
  // Copied because the erase destroys the string it comes from, and the loop after it still
  // compares against it. With several sockets left, the last in map order ends up with the events.
  const std::string user_id = user->second;
  state_->user_of.erase(user);
  // Another socket of the member still hears their offers.
  for (const auto& [other, owner] : state_->user_of)
    if (owner == user_id) state_->events_of[user_id] = other;
}

void TransferPeerServer::attach_local(std::string_view user_id, std::string_view name,
                                      std::function<void(const std::string& event)> deliver) {
  std::lock_guard lock(state_->mutex);
  state_->local[std::string(user_id)] = std::move(deliver);
  state_->names[std::string(user_id)] = std::string(name);
}

// Runs on the caller's thread, and an in-process receiver's callback is called before this
// returns.
void TransferPeerServer::act_as(std::string_view user_id, const std::string& action) {
  state_->act(std::string(user_id), action);
}

// Starts the byte count anew and lets the cut happen once more; the pair count runs on.
void TransferPeerServer::set_options(Options options) {
  std::lock_guard lock(state_->mutex);
  state_->options = options;
  state_->cut_done = false;
  state_->relayed = 0;
}

std::size_t TransferPeerServer::relayed_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->relayed;
}

std::size_t TransferPeerServer::relay_pairs() const {
  std::lock_guard lock(state_->mutex);
  return state_->pairs;
}

}  // namespace kestrune::testing
