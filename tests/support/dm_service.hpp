#pragma once
// The DM service of a chat server on a FakeServer, for several users told
// apart by their bearer tokens: the user list with DM keys, each user's key
// record, conversations, sealed messages with edits, deletes, reaction sets
// and read marks, and the DM socket "/ws/dm" that pushes each change to the
// users it concerns. Sealed writes whose keys are not the ones the service
// holds are answered 409, as a real server does after a key change.
//
//   FakeServer server{FakeServer::Options::plain()};
//   FakeDmService dm(server);
//   dm.add_user("alice", "Alice", "tok-a", models::DmKey{alice_public, "backup"});
//
// Thread-safe: the routes run on the server's thread, the hooks in the test body.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/dm_envelope.hpp"
#include "models/dm_records.hpp"
#include "support/fake_server.hpp"

namespace kestrune::testing {

class FakeDmService {
 public:
  explicit FakeDmService(FakeServer& server);
  // Routes that come in later (the server may outlive the service) answer 503.
  ~FakeDmService();
  FakeDmService(const FakeDmService&) = delete;
  FakeDmService& operator=(const FakeDmService&) = delete;

  void add_user(std::string id, std::string name, std::string token, std::optional<models::DmKey> key);

  // What the service holds, for the test's checks.
  [[nodiscard]] std::optional<models::DmKey> key_of(const std::string& user_id) const;
  [[nodiscard]] std::vector<models::DmEnvelope> messages() const;
  [[nodiscard]] std::size_t open_sockets(const std::string& user_id) const;
  // 409 answers given to sealed writes.
  [[nodiscard]] std::size_t refused_writes() const;

  // Another device of the user publishes a key: stored, and announced on the
  // DM sockets of everyone unless `announce` is false.
  void publish_key(const std::string& user_id, models::DmKey key, bool announce = true);
  // A frame pushed to every DM socket of the user.
  void push(const std::string& user_id, const std::string& frame);
  // A message the service makes up on its own, as from `from` to `to`, pushed to `to`.
  models::DmEnvelope forge(const std::string& from, const std::string& to, std::string sender_key,
                           std::string recipient_key, std::string nonce, std::string ciphertext);
  // A message `from` sends without a client of its own (a seeded member who
  // answers): stored, counted unread for `to` and pushed to both, as a sent one.
  models::DmEnvelope send_as(const std::string& from, const std::string& to, std::string sender_key,
                             std::string recipient_key, std::string nonce, std::string ciphertext);

  // Called on the server's thread, outside the service's lock, after a user's
  // message was stored and pushed, and after a key was stored.
  void on_message(std::function<void(const models::DmEnvelope&)> hook);
  void on_key(std::function<void(const std::string& user_id, const models::DmKey&)> hook);
  // The server time of each new message and edit ("YYYY-MM-DD HH:MM:SS.mmm");
  // by default a made-up time that moves on by a second a message.
  void set_clock(std::function<std::string()> clock);

 private:
  struct User {
    std::string id;
    std::string name;
    std::string token;
    std::optional<models::DmKey> key;
  };
  struct Unread {
    std::string last_at;
    bool unread = false;
  };

  // The user behind a request's bearer token.
  const User* caller(const Request& r) const;
  std::string next_time();
  // Stores a new message and queues it for `to`, and for `from` when `echo`.
  models::DmEnvelope store_locked(const std::string& from, const std::string& to, std::string sender_key,
                                  std::string recipient_key, std::string nonce, std::string ciphertext,
                                  bool echo);
  // Queues a frame for every DM socket of the user; deliver() sends the queue outside the lock.
  void push_locked(const std::string& user_id, const std::string& frame);
  void deliver();
  Reply send(const Request& r);
  Reply edit(const Request& r);
  Reply remove(const Request& r);
  Reply react(const Request& r, bool set);
  Reply read(const Request& r);
  Reply history(const Request& r) const;
  Reply conversations(const Request& r) const;

  // What the server's callbacks hold: the service while it lives.
  struct Guard {
    std::mutex mutex;
    FakeDmService* self = nullptr;
  };
  // `f` run on the live service, else `otherwise`.
  template <class F, class R>
  auto guarded(F f, R otherwise) {
    return [guard = guard_, f = std::move(f), otherwise](const auto&... args) {
      std::lock_guard lock(guard->mutex);
      return guard->self ? f(*guard->self, args...) : otherwise;
    };
  }

  FakeServer& server_;
  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  mutable std::mutex mutex_;
  std::vector<User> users_;
  std::vector<models::DmEnvelope> messages_;
  std::map<std::pair<std::string, std::string>, Unread> conversations_;  // (user, peer)
  std::map<ConnectionId, std::string> sockets_;                          // connection -> user id
  std::vector<std::pair<ConnectionId, std::string>> pending_;
  std::size_t next_id_ = 0;
  std::function<void(const models::DmEnvelope&)> message_hook_;
  std::function<void(const std::string&, const models::DmKey&)> key_hook_;
  std::function<std::string()> clock_;
  std::size_t refused_ = 0;
};

}  // namespace kestrune::testing
