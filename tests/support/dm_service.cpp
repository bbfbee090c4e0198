/*
 * Plays the direct-message part of a chat server on top of FakeServer, with HTTP routes for users,
 * keys, messages, reactions and read marks, and a websocket for events. Handlers identify the
 * caller by bearer token, work on the shared state under mutex_ and queue event frames with
 * push_locked(). Once the lock is released, deliver() passes the queued frames to the server.
 * Tests drive the same state and queue directly through send_as(), forge(), publish_key() and
 * push(). Sends, edits and new reactions must name the current public keys of both sides, or they
 * are refused with 409.
 */
#include "support/dm_service.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/write.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"

namespace kestrune::testing {

namespace {

using Outbox = std::vector<std::pair<ConnectionId, std::string>>;

// The leading slash yields an empty first part: "/api/v1/dm/u2/messages/m5" splits into "", "api",
// "v1", "dm", "u2", "messages", "m5". The handlers therefore find the peer at index 4 and the
// message id at index 6.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` lets a path that ends in "/" give a last empty part, and an empty path give one empty
  // part. After the last part, start is size + 1 and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The body is taken by value so that the tag can be added to it; an "event" member already there
// would be overwritten.
std::string event_frame(const char* tag, nlohmann::json body) {
  body["event"] = tag;
  return body.dump();
}

}  // namespace

FakeDmService::FakeDmService(FakeServer& server) : server_(server) {
  // The handlers below outlive this constructor inside the server, so they go through guard_,
  // whose pointer the destructor clears, and do not capture `this`.
  guard_->self = this;
  const Reply gone = Reply::status_only(503);
  // Needs nothing from the service, so it is registered without guarded().
  server_.route("GET", "/api/v1/settings", [](const Request&) {
    models::ServerInfo info;
    info.name = "DM Test";
    info.registration_mode = "open";
    return Reply::json(json::to_string(info));
  });
  server_.route("GET", "/api/v1/users",
                guarded(
                    [](FakeDmService& d, const Request&) {
                      std::lock_guard lock(d.mutex_);
                      std::vector<models::UserEntry> list;
                      for (const User& u : d.users_) {
                        models::UserEntry entry;
                        entry.id = u.id;
                        entry.username = u.name;
                        entry.role = "member";
                        entry.status = "online";
                        // A user without a key is listed with dm_public_key left unset.
                        if (u.key) entry.dm_public_key = u.key->public_key;
                        list.push_back(std::move(entry));
                      }
                      return Reply::json(json::to_string(list));
                    },
                    gone));
  server_.route("GET", "/api/v1/dm/keys/me",
                guarded(
                    [](FakeDmService& d, const Request& r) {
                      std::lock_guard lock(d.mutex_);
                      const User* me = d.caller(r);
                      if (!me) return Reply::status_only(401);
                      // A known user who has published no key gets the JSON text "null", not an
                      // error status.
                      return Reply::json(me->key ? json::to_string(*me->key) : "null");
                    },
                    gone));
  server_.route("PUT", "/api/v1/dm/keys/me",
                guarded(
                    [](FakeDmService& d, const Request& r) {
                      // The id is copied out and the lock dropped, because publish_key() takes
                      // mutex_ itself and a User pointer must not be used once the lock is gone.
                      std::string id;
                      {
                        std::lock_guard lock(d.mutex_);
                        const User* me = d.caller(r);
                        if (!me) return Reply::status_only(401);
                        id = me->id;
                      }
                      auto body = nlohmann::json::parse(r.body);
                      d.publish_key(id, models::DmKey{body.at("public_key"), body.at("backup")});
                      return Reply::status_only(204);
                    },
                    gone));
  server_.route("GET", "/api/v1/dm/conversations",
                guarded([](FakeDmService& d, const Request& r) { return d.conversations(r); }, gone));
  server_.route("POST", "/api/v1/dm/*/messages",
                guarded([](FakeDmService& d, const Request& r) { return d.send(r); }, gone));
  server_.route("GET", "/api/v1/dm/*/messages",
                guarded([](FakeDmService& d, const Request& r) { return d.history(r); }, gone));
  server_.route("PATCH", "/api/v1/dm/*/messages/*",
                guarded([](FakeDmService& d, const Request& r) { return d.edit(r); }, gone));
  server_.route("DELETE", "/api/v1/dm/*/messages/*",
                guarded([](FakeDmService& d, const Request& r) { return d.remove(r); }, gone));
  server_.route("PUT", "/api/v1/dm/*/messages/*/reactions",
                guarded([](FakeDmService& d, const Request& r) { return d.react(r, true); }, gone));
  server_.route("DELETE", "/api/v1/dm/*/messages/*/reactions",
                guarded([](FakeDmService& d, const Request& r) { return d.react(r, false); }, gone));
  server_.route("POST", "/api/v1/dm/*/read",
                guarded([](FakeDmService& d, const Request& r) { return d.read(r); }, gone));

  WsEndpoint endpoint;
  // The handshake needs the same bearer token as the HTTP routes; without a known one it is
  // answered with 401.
  endpoint.check = guarded(
      [](FakeDmService& d, const Request& r) -> std::optional<Reply> {
        std::lock_guard lock(d.mutex_);
        if (!d.caller(r)) return Reply::status_only(401);
        return std::nullopt;
      },
      std::optional<Reply>(gone));
  endpoint.on_open = guarded(
      [](FakeDmService& d, ConnectionId id) {
        // The server is asked for the connection before mutex_ is taken, which keeps to the rule
        // that the server is not called under that lock. A connection that has already gone is not
        // recorded.
        auto connection = d.server_.connection(id);
        if (!connection) return true;
        std::lock_guard lock(d.mutex_);
        // Ties the connection to the user whose token came with its handshake. One user may have
        // several connections, and push_locked() queues a frame for each.
        if (const User* u = d.caller(connection->handshake)) d.sockets_.insert_or_assign(id, u->id);
        return true;
      },
      false);
  endpoint.on_close = guarded(
      [](FakeDmService& d, ConnectionId id) {
        std::lock_guard lock(d.mutex_);
        d.sockets_.erase(id);
        return true;
      },
      false);
  server_.websocket("/ws/dm", std::move(endpoint));
}

FakeDmService::~FakeDmService() {
  // Taking guard_->mutex makes the destructor wait for whoever holds it before the pointer is
  // cleared, so `self` does not change under them.
  std::lock_guard lock(guard_->mutex);
  guard_->self = nullptr;
}

void FakeDmService::add_user(std::string id, std::string name, std::string token,
                             std::optional<models::DmKey> key) {
  std::lock_guard lock(mutex_);
  users_.push_back({std::move(id), std::move(name), std::move(token), std::move(key)});
}

std::optional<models::DmKey> FakeDmService::key_of(const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  auto u = std::ranges::find(users_, user_id, &User::id);
  // An unknown user and a user without a key both give nullopt.
  return u == users_.end() ? std::nullopt : u->key;
}

std::vector<models::DmEnvelope> FakeDmService::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t FakeDmService::open_sockets(const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  // sockets_ is keyed by connection, so the count runs over the user ids stored as values.
  return static_cast<std::size_t>(
      std::ranges::count(sockets_, user_id, &std::pair<const ConnectionId, std::string>::second));
}

std::size_t FakeDmService::refused_writes() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// Call with mutex_ held, and drop the result before releasing it: the pointer leads into users_,
// which add_user() may reallocate. Null means a missing header or an unknown token, which the
// handlers answer with 401.
const FakeDmService::User* FakeDmService::caller(const Request& r) const {
  auto header = r.header("Authorization");
  if (!header) return nullptr;
  for (const User& u : users_)
    if (*header == "Bearer " + u.token) return &u;
  return nullptr;
}

// Call with mutex_ held. The counter moves on even when a test clock supplies the time, because
// message ids are derived from it as well. Without a clock the time is built from the counter: n =
// 61 gives 09:01:01.061, so successive events get different, repeatable times.
std::string FakeDmService::next_time() {
  const std::size_t n = ++next_id_;
  // The test's clock runs while mutex_ is held, so it must not call back into this service.
  if (clock_) return clock_();
  return fmt::format("2026-12-16 09:{:02}:{:02}.{:03}", n / 60 % 60, n % 60, n % 1000);
}

void FakeDmService::push_locked(const std::string& user_id, const std::string& frame) {
  // Sent after the lock is released, by deliver(): the server's callbacks take it the other way round.
  for (const auto& [id, user] : sockets_)
    if (user == user_id) pending_.emplace_back(id, frame);
}

// Swapping empties the queue in one step under the lock, so a frame is sent by one caller only.
// With several threads at work, a call may also send frames that another thread has queued.
void FakeDmService::deliver() {
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    out.swap(pending_);
  }
  for (auto& [id, frame] : out) server_.send_text(id, std::move(frame));
}

void FakeDmService::push(const std::string& user_id, const std::string& frame) {
  {
    std::lock_guard lock(mutex_);
    push_locked(user_id, frame);
  }
  deliver();
}

void FakeDmService::on_message(std::function<void(const models::DmEnvelope&)> hook) {
  std::lock_guard lock(mutex_);
  message_hook_ = std::move(hook);
}

void FakeDmService::on_key(std::function<void(const std::string& user_id, const models::DmKey&)> hook) {
  std::lock_guard lock(mutex_);
  key_hook_ = std::move(hook);
}

void FakeDmService::set_clock(std::function<std::string()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// Replaces the user's key and, if `announce` is set, tells all users about it, the owner included.
// An unknown user changes nothing and triggers neither event nor hook. Messages already stored
// keep the keys they were sent with.
void FakeDmService::publish_key(const std::string& user_id, models::DmKey key, bool announce) {
  std::function<void(const std::string&, const models::DmKey&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called after its release, so it can use the service
    // again, for instance to send a message.
    hook = key_hook_;
    auto u = std::ranges::find(users_, user_id, &User::id);
    if (u == users_.end()) return;
    u->key = key;
    if (announce)
      for (const User& other : users_)
        push_locked(other.id,
                    event_frame("dm_key_updated", {{"user_id", user_id}, {"public_key", key.public_key}}));
  }
  deliver();
  if (hook) hook(user_id, key);
}

// Call with mutex_ held and follow with deliver() once it is released. Stores the envelope and
// queues the event for the recipient, and for the sender too when `echo` is set. Neither keys nor
// user ids are checked here, and conversations_ is left to the caller.
models::DmEnvelope FakeDmService::store_locked(const std::string& from, const std::string& to,
                                               std::string sender_key, std::string recipient_key,
                                               std::string nonce, std::string ciphertext, bool echo) {
  models::DmEnvelope envelope;
  // next_time() below advances next_id_ by one, so the id uses the value it is about to take: with
  // next_id_ at 4 the message becomes "m5". Calling next_time() first would shift the ids.
  envelope.id = fmt::format("m{}", next_id_ + 1);
  envelope.sender_id = from;
  envelope.recipient_id = to;
  envelope.sender_key = std::move(sender_key);
  envelope.recipient_key = std::move(recipient_key);
  envelope.nonce = std::move(nonce);
  envelope.ciphertext = std::move(ciphertext);
  envelope.created_at = next_time();
  messages_.push_back(envelope);
  const std::string frame = event_frame("dm_message", json::to_value<nlohmann::json>(envelope));
  if (echo) push_locked(from, frame);
  push_locked(to, frame);
  return envelope;
}

// Sends on a user's behalf without the key check of send(), so a test can store a message under
// outdated keys. The message hook is not called.
models::DmEnvelope FakeDmService::send_as(const std::string& from, const std::string& to,
                                          std::string sender_key, std::string recipient_key,
                                          std::string nonce, std::string ciphertext) {
  models::DmEnvelope envelope;
  {
    std::lock_guard lock(mutex_);
    envelope = store_locked(from, to, std::move(sender_key), std::move(recipient_key), std::move(nonce),
                            std::move(ciphertext), true);
    // Rows are kept per owner and peer. The sender's row only gets a new time and keeps its unread
    // mark; the recipient's row is replaced and marked unread.
    conversations_[{from, to}].last_at = envelope.created_at;
    conversations_[{to, from}] = {envelope.created_at, true};
  }
  deliver();
  return envelope;
}

// Unlike send_as(), this sends no echo to the supposed sender and leaves conversations_ alone. The
// message is still stored, so history() returns it to both sides.
models::DmEnvelope FakeDmService::forge(const std::string& from, const std::string& to,
                                        std::string sender_key, std::string recipient_key, std::string nonce,
                                        std::string ciphertext) {
  models::DmEnvelope envelope;
  {
    std::lock_guard lock(mutex_);
    envelope = store_locked(from, to, std::move(sender_key), std::move(recipient_key), std::move(nonce),
                            std::move(ciphertext), false);
  }
  deliver();
  return envelope;
}

Reply FakeDmService::send(const Request& r) {
  Reply reply = Reply::status_only(401);
  models::DmEnvelope envelope;
  std::function<void(const models::DmEnvelope&)> hook;
  {
    std::lock_guard lock(mutex_);
    const User* me = caller(r);
    const auto parts = segments(r.path);
    auto peer = std::ranges::find(users_, parts.at(4), &User::id);
    if (!me) return reply;
    if (peer == users_.end()) return Reply::status_only(404);
    // Parsing without exceptions yields a discarded value for malformed text; it is not an object
    // either, so one test answers both cases with 400.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Reply::status_only(400);
    const std::string sender_key = body.value("sender_key", "");
    const std::string recipient_key = body.value("recipient_key", "");
    // Both keys must match the ones published now. A client that still holds a key from before a
    // change gets 409, and the attempt is counted for refused_writes(); nothing is stored or
    // pushed.
    if (!me->key || !peer->key || sender_key != me->key->public_key ||
        recipient_key != peer->key->public_key) {
      ++refused_;
      return Reply::status_only(409);
    }
    envelope = store_locked(me->id, peer->id, sender_key, recipient_key, body.value("nonce", ""),
                            body.value("ciphertext", ""), true);
    conversations_[{me->id, peer->id}].last_at = envelope.created_at;
    conversations_[{peer->id, me->id}] = {envelope.created_at, true};
    // The reply and the hook are prepared under the lock, but the hook runs after deliver(), when
    // the event has been handed to the server, and before the reply is returned.
    reply = Reply::json(json::to_string(envelope));
    hook = message_hook_;
  }
  deliver();
  if (hook) hook(envelope);
  return reply;
}

Reply FakeDmService::edit(const Request& r) {
  {
    std::lock_guard lock(mutex_);
    const User* me = caller(r);
    if (!me) return Reply::status_only(401);
    const auto parts = segments(r.path);
    auto message = std::ranges::find(messages_, parts.at(6), &models::DmEnvelope::id);
    // Someone else's message gets the same 404 as an unknown id, so only the sender can edit.
    if (message == messages_.end() || message->sender_id != me->id) return Reply::status_only(404);
    auto peer = std::ranges::find(users_, message->recipient_id, &User::id);
    auto body = nlohmann::json::parse(r.body);
    if (!me->key || !peer->key || body.at("sender_key") != me->key->public_key ||
        body.at("recipient_key") != peer->key->public_key) {
      ++refused_;
      return Reply::status_only(409);
    }
    // The message is changed in place: id, creation time and reactions stay, while the keys, nonce
    // and ciphertext are replaced together because they belong to one encryption.
    message->sender_key = body.at("sender_key");
    message->recipient_key = body.at("recipient_key");
    message->nonce = body.at("nonce");
    message->ciphertext = body.at("ciphertext");
    message->edited_at = next_time();
    nlohmann::json event = {{"id", message->id},
                            {"sender_id", message->sender_id},
                            {"recipient_id", message->recipient_id},
                            {"sender_key", message->sender_key},
                            {"recipient_key", message->recipient_key},
                            {"nonce", message->nonce},
                            {"ciphertext", message->ciphertext},
                            {"edited_at", *message->edited_at}};
    const std::string frame = event_frame("dm_message_edited", std::move(event));
    // Both sides are told, so the sender's other connections follow the edit as well.
    push_locked(message->sender_id, frame);
    push_locked(message->recipient_id, frame);
  }
  deliver();
  return Reply::status_only(204);
}

Reply FakeDmService::remove(const Request& r) {
  {
    std::lock_guard lock(mutex_);
    const User* me = caller(r);
    if (!me) return Reply::status_only(401);
    const auto parts = segments(r.path);
    auto message = std::ranges::find(messages_, parts.at(6), &models::DmEnvelope::id);
    if (message == messages_.end() || message->sender_id != me->id) return Reply::status_only(404);
    // The frame and the two pushes read from the message, so they must come before the erase,
    // which invalidates the iterator.
    const std::string frame = event_frame("dm_message_deleted", {{"id", message->id}});
    push_locked(message->sender_id, frame);
    push_locked(message->recipient_id, frame);
    messages_.erase(message);
  }
  deliver();
  return Reply::status_only(204);
}

// Serves both the PUT and the DELETE route. A user has at most one reaction on a message, so
// setting one replaces the last, and removing one that is not there still succeeds and sends the
// event.
Reply FakeDmService::react(const Request& r, bool set) {
  {
    std::lock_guard lock(mutex_);
    const User* me = caller(r);
    if (!me) return Reply::status_only(401);
    const auto parts = segments(r.path);
    auto message = std::ranges::find(messages_, parts.at(6), &models::DmEnvelope::id);
    if (message == messages_.end()) return Reply::status_only(404);
    std::erase_if(message->reactions, [&](const auto& e) { return e.user_id == me->id; });
    // "reaction" stays null for a removal and is filled in below when one is set.
    nlohmann::json event = {{"message_id", message->id}, {"user_id", me->id}, {"reaction", nullptr}};
    if (set) {
      auto body = nlohmann::json::parse(r.body);
      // Either side may react, so the peer whose key is checked is whichever end of the message
      // the caller is not.
      const std::string other = message->sender_id == me->id ? message->recipient_id : message->sender_id;
      auto peer = std::ranges::find(users_, other, &User::id);
      if (!me->key || !peer->key || body.at("sender_key") != me->key->public_key ||
          body.at("recipient_key") != peer->key->public_key) {
        ++refused_;
        return Reply::status_only(409);
      }
      models::DmReactionEnvelope reaction{me->id, body.at("sender_key"), body.at("recipient_key"),
                                          body.at("nonce"), body.at("ciphertext")};
      // Converted to JSON before the move on the next line empties it.
      event["reaction"] = json::to_value<nlohmann::json>(reaction);
      message->reactions.push_back(std::move(reaction));
    }
    const std::string frame = event_frame("dm_reaction_updated", std::move(event));
    push_locked(message->sender_id, frame);
    push_locked(message->recipient_id, frame);
  }
  deliver();
  return Reply::status_only(204);
}

// Clears the unread mark in the caller's own row and tells only the caller's connections, so that
// other devices of the same user catch up. The peer hears nothing. Indexing creates the row if the
// two have no conversation yet.
Reply FakeDmService::read(const Request& r) {
  {
    std::lock_guard lock(mutex_);
    const User* me = caller(r);
    if (!me) return Reply::status_only(401);
    const std::string peer = segments(r.path).at(4);
    conversations_[{me->id, peer}].unread = false;
    push_locked(me->id, event_frame("dm_read", {{"peer_id", peer}}));
  }
  deliver();
  return Reply::status_only(204);
}

Reply FakeDmService::history(const Request& r) const {
  std::lock_guard lock(mutex_);
  const User* me = caller(r);
  if (!me) return Reply::status_only(401);
  const std::string peer = segments(r.path).at(4);
  std::vector<models::DmEnvelope> page;
  // Keeps both directions between the two users, in the order the messages were stored.
  for (const auto& m : messages_)
    if ((m.sender_id == me->id && m.recipient_id == peer) ||
        (m.sender_id == peer && m.recipient_id == me->id))
      page.push_back(m);
  // "limit" and "before" as a server pages: the newest `limit` older than `before`, oldest first.
  std::size_t limit = page.size();
  std::string before;
  std::string_view query = r.query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (item.starts_with("limit=")) limit = std::stoul(std::string(item.substr(6)));
    if (item.starts_with("before=")) before = std::string(item.substr(7));
    // Moves past the "&"; when there is none, the empty view ends the loop. Parameters other than
    // the two above are skipped.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  if (!before.empty())
    if (auto at = std::ranges::find(page, before, &models::DmEnvelope::id); at != page.end())
      page.erase(at, page.end());
  // Trims from the front to keep the newest. With m1 to m6, "limit=2&before=m5" first leaves m1 to
  // m4, then m3 and m4.
  if (page.size() > limit) page.erase(page.begin(), page.end() - static_cast<std::ptrdiff_t>(limit));
  return Reply::json(json::to_string(page));
}

Reply FakeDmService::conversations(const Request& r) const {
  std::lock_guard lock(mutex_);
  const User* me = caller(r);
  if (!me) return Reply::status_only(401);
  std::vector<models::DmConversationEntry> entries;
  // Only rows owned by the caller are listed, so the unread mark shown is the caller's and not the
  // peer's.
  for (const auto& [who, row] : conversations_)
    if (who.first == me->id) entries.push_back({who.second, row.last_at, row.unread});
  return Reply::json(json::to_string(entries));
}

}  // namespace kestrune::testing
