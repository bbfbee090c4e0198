#pragma once
// The seeded test server: one chat server on a FakeServer (loopback, TLS with
// a self-signed certificate or plain HTTP) serving a seeded World over the
// REST endpoints and the event websocket the client uses, with password and
// key sign-in, live changes (messages sent, edited, deleted, reactions, pins,
// read marks, typing, presence) pushed to every event socket, and new
// messages pushed on a timer when asked. The kestrune-test-server program,
// webview tests and benchmarks run it; it is ready once "/health" answers.
//
//   TestServer server({.plain = true});                       // a free port
//   api::Api api{server.address(), std::nullopt};
//   auto auth = co_await api.login("tester", "kestrune-test");
//   server.push_message();                                   // one new message now

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/user.hpp"
#include "support/certificates.hpp"
#include "support/fake_server.hpp"
#include "support/test_server/seed.hpp"

namespace kestrune::testing::test_server {

struct Options {
  std::uint16_t port = 0;                  // 0: a free port
  bool plain = false;                      // plain HTTP instead of TLS
  std::optional<Certificate> certificate;  // TLS: the served one; a fresh self-signed one when absent
  SeedOptions seed;
  // A new message in the push channel this often; zero pushes none.
  std::chrono::milliseconds push_interval{0};
  std::string push_channel = "general";  // by name
  // Keep every request and frame (for tests that inspect them); a server
  // that runs for hours keeps none.
  bool keep_records = false;
  // What the seeded member ada does with files: offers this one to every
  // member who comes online (none: offers a small text file when asked in a
  // DM, and to no one on sign-in), and keeps the files sent to her in `inbox`
  // (none: declines them).
  std::optional<std::filesystem::path> offer_file;
  std::optional<std::filesystem::path> inbox;
  // The test account's avatar is a PNG of 8000x8000 pixels (a few KB), and,
  // when the interval is not zero, its change is announced that often.
  bool avatar_bomb = false;
  std::chrono::milliseconds avatar_bomb_interval{0};
  // Presence events a second from the start (members going on- and offline,
  // or away and back); zero sends none. See set_presence_churn().
  std::size_t presence_churn = 0;
};

class TestServer {
 public:
  explicit TestServer(Options options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string address() const;  // "127.0.0.1:port", the address the client adds
  // The served certificate's fingerprint as the client pins it; empty when plain.
  [[nodiscard]] std::string fingerprint() const;
  [[nodiscard]] FakeServer& fake();

  // The world as it stands now, changes included (a copy).
  [[nodiscard]] World world() const;
  [[nodiscard]] std::string channel_id(std::string_view name) const;
  [[nodiscard]] std::string user_id(std::string_view username) const;
  // The bearer token a member signs in with.
  [[nodiscard]] std::string token_for(std::string_view user_id) const;
  // This server's entry of a "servers.json" signed in as `username` ("tester"
  // is the administrator), as the program saves it after a sign-in; with the
  // channel it had open when `last_channel` is given.
  [[nodiscard]] nlohmann::json saved_sign_in(std::string_view username,
                                             std::optional<std::string> last_channel = {}) const;
  // Open event sockets: a client hears pushes once it has one.
  [[nodiscard]] std::size_t event_sockets() const;

  // While held, voice joins are taken and never answered, as by a server
  // whose media side is down: the program's join runs into its time limit.
  void hold_voice_joins(bool held);

  // The seeded member who speaks in a voice channel, and that channel's name.
  [[nodiscard]] models::UserEntry speaker() const;
  [[nodiscard]] std::string speaker_channel() const;

  // What the timer does: a seeded member posts a new message in the push
  // channel, and every event socket is told. The message as stored.
  models::Message push_message();

  // Load for the benchmarks (also routes for administrators, see --help):
  // `count` role_updated pushes to every event socket in one burst, the roles
  // the test account holds among them all along, the last renaming the first
  // role to "Admin #<count>"; a pushed message of `bytes` bytes; a pushed
  // message of `count` emoji, each with combining marks; one more custom
  // emoji, as an administrator adds it elsewhere; presence events at
  // `per_second` from now on (0 stops them): members other than the test
  // account and the banned, the extra ones when there are any, go offline
  // and online again, or away and back; and how many requests each route
  // has answered, by "METHOD pattern".
  void role_storm(std::size_t count);
  models::Message push_big_message(std::size_t bytes);
  models::Message push_emoji_message(std::size_t count);
  models::CustomEmoji push_new_emoji();
  void set_presence_churn(std::size_t per_second);
  [[nodiscard]] std::map<std::string, std::uint64_t> request_counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::testing::test_server
