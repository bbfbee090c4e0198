/*
 * Stands in for a device-link relay on a fake server: two HTTP routes hand out link ids, and a
 * WebSocket route pairs the two connections that join the same id, then passes binary messages
 * between them. The server's handlers, the sender thread and the relay's own methods share one
 * state under one mutex, which is released before any call into the server. Messages go straight
 * through, or wait in a queue for the sender thread when a delay is set. Faults such as a dropped
 * message or a cut link are set by the relay's methods and take effect as messages are forwarded.
 */
#include "support/link_relay.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace kestrune::testing {

struct LinkRelay::Shared {
  FakeServer& server;
  Options options;

  mutable std::mutex mutex;
  std::uint64_t issued = 0;
  std::set<std::string> known;                            // ids that may still be joined
  // A closed connection leaves link_of but stays listed here, so its partner still finds both
  // ends.
  std::map<std::string, std::vector<ConnectionId>> ends;  // link id -> its ends
  std::map<ConnectionId, std::string> link_of;
  std::function<void(const std::string&, const nlohmann::json&)> request_callback;
  std::vector<nlohmann::json> request_bodies;
  Milliseconds delay{0};
  std::optional<std::size_t> drop_nth;
  std::optional<std::size_t> cut_after;
  // Counts every binary message that arrives, over all links and both directions; passed leaves
  // out the dropped ones and those with no partner.
  std::size_t seen = 0;
  std::size_t passed = 0;
  std::size_t paired = 0;
  std::vector<std::string> forwarded;

  // Delayed messages, sent in order by one thread.
  struct Held {
    std::chrono::steady_clock::time_point due;
    ConnectionId to;
    std::string data;
    bool cut_after_it = false;
  };
  std::deque<Held> held;
  std::condition_variable wake;
  bool stopping = false;
  std::thread sender;

  Shared(FakeServer& s, Options o) : server(s), options(o) {}

  std::string new_id() {
    std::lock_guard lock(mutex);
    ++issued;
    // The first id is abc00001-0000-4000-8000-000000001eef (7919 is 1eef in hex); the counter
    // makes each one different.
    std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0xabc00000u + issued, issued * 7919);
    if (options.upper_case_ids)
      for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Kept in lower case even when the id is handed out in upper case, so lookups must go through
    // key_of.
    known.insert(key_of(id));
    return id;
  }

  // Link ids are UUIDs: the relay takes them in either case.
  static std::string key_of(std::string id) {
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  }
  static std::string id_in(const std::string& path) { return key_of(path.substr(path.rfind('/') + 1)); }

  // Under the lock: both ends of a connection's link.
  std::vector<ConnectionId> link_ends(ConnectionId id) const {
    auto link = link_of.find(id);
    if (link == link_of.end()) return {};
    return ends.at(link->second);
  }

  void drop_link(const std::vector<ConnectionId>& link) {
    for (ConnectionId end : link) server.drop(end);
  }

  void run_sender() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !held.empty(); });
      if (stopping) return;
      const auto due = held.front().due;
      // New messages join at the back and this thread alone removes them, so the front cannot
      // change during the wait. A later message with a shorter delay still waits its turn.
      if (wake.wait_until(lock, due, [&] { return stopping; })) return;
      Held next = std::move(held.front());
      held.pop_front();
      // Looked up while the lock is still held; the link is dropped after the send, so the message
      // goes out ahead of the cut.
      std::vector<ConnectionId> link = next.cut_after_it ? link_ends(next.to) : std::vector<ConnectionId>{};
      lock.unlock();
      server.send_binary(next.to, next.data);
      drop_link(link);
      lock.lock();
    }
  }

  void forward(ConnectionId from, const std::string& data) {
    std::unique_lock lock(mutex);
    ++seen;
    // Counting starts at 1: with drop_nth 3 the third message vanishes and the fourth passes. An
    // unset drop_nth equals no count.
    if (drop_nth == seen) return;
    std::optional<ConnectionId> to;
    for (ConnectionId end : link_ends(from))
      if (end != from) to = end;
    if (!to) return;  // the other end has not come (or is gone)
    // Recorded before delivery, so with a delay this can list a message the other end has not
    // received yet.
    forwarded.push_back(data);
    ++passed;
    // With cut_after 2, the second message passed is still delivered, then its link is dropped.
    // Any later message on another link cuts that link too.
    const bool cut = cut_after && passed >= *cut_after;
    if (delay.count() > 0) {
      held.push_back(Held{std::chrono::steady_clock::now() + delay, *to, data, cut});
      wake.notify_all();
      return;
    }
    std::vector<ConnectionId> link = cut ? link_ends(from) : std::vector<ConnectionId>{};
    lock.unlock();
    server.send_binary(*to, data);
    drop_link(link);
  }

  void opened(ConnectionId id) {
    const auto connection = server.connection(id);
    if (!connection) return;
    const std::string link_id = id_in(connection->path);
    std::vector<ConnectionId> ready;
    {
      std::lock_guard lock(mutex);
      auto& list = ends[link_id];
      list.push_back(id);
      link_of[id] = link_id;
      if (list.size() == 2) {
        known.erase(link_id);  // used: nobody else joins it
        ready = list;
        // Counts ends, not links: one complete link adds 2.
        paired += 2;
      }
    }
    for (ConnectionId end : ready) {
      if (options.noise_before_ready) {
        server.send_text(end, "welcome");
        server.send_binary(end, R"({"t":"done"})");
      }
      server.send_text(end, "ready");
    }
  }

  void closed(ConnectionId id) {
    std::vector<ConnectionId> others;
    {
      std::lock_guard lock(mutex);
      // Must come before the erase below, since link_ends finds nothing for a connection that
      // link_of has forgotten.
      for (ConnectionId end : link_ends(id))
        if (end != id) others.push_back(end);
      link_of.erase(id);
    }
    if (options.close_partner)
      for (ConnectionId end : others) server.close(end);
  }
};

LinkRelay::LinkRelay(FakeServer& server) : LinkRelay(server, Options{}) {}

LinkRelay::LinkRelay(FakeServer& server, Options options)
    : shared_(std::make_shared<Shared>(server, options)) {
  shared_->sender = std::thread([s = shared_.get()] { s->run_sender(); });
  // The handlers hold weak references, so a request that comes after the relay is destroyed gets a
  // 503 and a late socket event does nothing.
  std::weak_ptr<Shared> weak = shared_;
  auto open = [weak](const Request& request) {
    auto s = weak.lock();
    if (!s) return Reply::status_only(503);
    const std::string id = s->new_id();
    if (request.path.ends_with("/request")) {
      // A malformed body does not throw: it becomes a discarded value, which is still recorded and
      // passed on.
      auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::function<void(const std::string&, const nlohmann::json&)> callback;
      {
        std::lock_guard lock(s->mutex);
        s->request_bodies.push_back(body);
        callback = s->request_callback;
      }
      // Called without the lock, so the callback may use the relay's methods, and before the
      // reply, so it has the id ahead of the requester.
      if (callback) callback(id, body);
    }
    return Reply::json(nlohmann::json{{"link_id", id}}.dump());
  };
  server.route("POST", "/api/v1/device-link/request", open);
  server.route("POST", "/api/v1/device-link/qr", open);

  WsEndpoint endpoint;
  endpoint.check = [weak](const Request& request) -> std::optional<Reply> {
    auto s = weak.lock();
    if (!s) return Reply::status_only(503);
    std::lock_guard lock(s->mutex);
    // An id that was never issued, has expired or already has both ends gets a 404.
    if (!s->known.contains(Shared::id_in(request.path))) return Reply::status_only(404);
    return std::nullopt;
  };
  endpoint.on_open = [weak](ConnectionId id) {
    if (auto s = weak.lock()) s->opened(id);
  };
  endpoint.on_binary = [weak](ConnectionId id, const std::string& data) {
    if (auto s = weak.lock()) s->forward(id, data);
  };
  endpoint.on_close = [weak](ConnectionId id) {
    if (auto s = weak.lock()) s->closed(id);
  };
  server.websocket("/ws/device-link/*", std::move(endpoint));
}

LinkRelay::~LinkRelay() {
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the lock so the sender cannot miss it between its check and its sleep. Messages
    // still held are discarded, and the join must finish before the state goes, as the thread has
    // a plain pointer to it.
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  shared_->sender.join();
}

std::string LinkRelay::open_link() { return shared_->new_id(); }

void LinkRelay::expire(const std::string& link_id) {
  std::lock_guard lock(shared_->mutex);
  // Stops further joins; an end already connected stays connected.
  shared_->known.erase(Shared::key_of(link_id));
}

void LinkRelay::on_request(std::function<void(const std::string&, const nlohmann::json&)> callback) {
  std::lock_guard lock(shared_->mutex);
  shared_->request_callback = std::move(callback);
}

std::vector<nlohmann::json> LinkRelay::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->request_bodies;
}

void LinkRelay::delay(Milliseconds by) {
  std::lock_guard lock(shared_->mutex);
  // Applies to messages that arrive from now on; those already held keep their due time.
  shared_->delay = by;
}

void LinkRelay::drop_message(std::size_t n) {
  std::lock_guard lock(shared_->mutex);
  shared_->drop_nth = n;
}

void LinkRelay::cut_after(std::size_t n) {
  std::lock_guard lock(shared_->mutex);
  shared_->cut_after = n;
}

void LinkRelay::cut() {
  std::vector<ConnectionId> all;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [id, link] : shared_->link_of) all.push_back(id);
  }
  shared_->drop_link(all);
}

std::vector<std::string> LinkRelay::forwarded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->forwarded;
}

std::size_t LinkRelay::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->seen;
}

std::size_t LinkRelay::paired() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->paired;
}

}  // namespace kestrune::testing
