#pragma once
// Inside the test server: the state its handlers share and the helpers the
// route files use. Handlers run on the FakeServer's I/O thread and timers on
// the scheduler's thread; both hold `mutex` while they touch the state, and
// may send events while holding it (the FakeServer never calls back into a
// handler under its own lock).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "dm_crypto/keyring.hpp"
#include "json/write.hpp"
#include "models/dm_records.hpp"
#include "models/ws_event.hpp"
#include "support/dm_service.hpp"
#include "support/fake_sfu.hpp"
#include "support/link_relay.hpp"
#include "support/stun_responder.hpp"
#include "support/test_server/file_member.hpp"
#include "support/test_server/server.hpp"
#include "support/transfer_peer.hpp"

namespace kestrune::testing::test_server {

// Runs jobs at their time on one thread of its own, until stopped.
class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  Scheduler();
  ~Scheduler();  // stops
  void after(std::chrono::milliseconds delay, std::function<void()> job);
  // Drops the jobs still waiting and joins the thread; a running job ends first.
  void stop();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// A member's handler: the request and the signed-in member it came from.
using MemberHandler = std::function<Reply(const Request&, const models::UserEntry&)>;
// The same with the state, as the route files write their handlers.
using StateHandler = std::function<Reply(TestServer::Impl&, const Request&, const models::UserEntry&)>;

// What permitted_route asks for when only administrators may call it.
inline constexpr std::string_view kAdminOnly{};
// Uploaded pictures (icons, emoji, stickers) are kept up to this size.
inline constexpr std::size_t kMaxPicture = 4u << 20;

struct TestServer::Impl {
  explicit Impl(Options options);
  ~Impl();

  // ---- under the mutex ----
  [[nodiscard]] std::string token_for(std::string_view user_id) const;
  [[nodiscard]] const models::UserEntry* caller(const Request& request) const;
  [[nodiscard]] models::UserEntry* member(std::string_view user_id);
  [[nodiscard]] bool can_see(const models::UserEntry& who, const models::Channel& channel) const;
  // The member's read mark of a channel: messages read, oldest first.
  [[nodiscard]] std::size_t& read_mark(const std::string& user_id, const std::string& channel_id);
  // A message of a text channel that is not deleted.
  [[nodiscard]] models::Message* find_message(std::string_view channel_id, std::string_view message_id);
  // Stores a new message and tells every event socket; a preview follows later
  // for a link in its text.
  void post(models::Message message);

  // ---- pushed messages, under the mutex ----
  [[nodiscard]] const models::UserEntry& push_author();
  [[nodiscard]] std::string push_channel_id() const;
  models::Message push_message(const models::UserEntry& author);
  // The next tick of the push timer: a typing notice, then the message.
  void schedule_push();

  // ---- load for the benchmarks, under the mutex (load_routes.cpp) ----
  // `count` role_updated pushes in one burst, each renaming a role (the last
  // one renames the first role, "Admin #<count>").
  void role_storm(std::size_t count);
  // A pushed message of `bytes` bytes of plain text in the push channel.
  models::Message push_big_message(std::size_t bytes);
  // A pushed message of `count` emoji in the push channel, each with combining marks.
  models::Message push_emoji_message(std::size_t count);
  models::CustomEmoji push_new_emoji();
  // Presence events at `per_second` from now on, replacing any earlier rate.
  void set_presence_churn(std::size_t per_second);
  // The churn's next tick, while `generation` is the current one.
  void schedule_churn(std::uint64_t generation, std::chrono::steady_clock::time_point since,
                      std::uint64_t sent);
  // One presence event of a member the churn may move.
  void churn_one();
  // The own avatar under --avatar-bomb: a tiny PNG of 8000x8000 pixels.
  [[nodiscard]] const std::string& avatar_bomb();
  // The next announcement of the test account's avatar, when asked to repeat it.
  void schedule_avatar_announce();

  // Events to the event sockets: all of them, one member's, or all but one member's.
  void broadcast(const models::WsEvent& event);
  void send_to(std::string_view user_id, const models::WsEvent& event);
  void send_except(std::string_view user_id, const models::WsEvent& event);
  [[nodiscard]] bool has_socket(std::string_view user_id) const;

  // ---- presence, under the mutex ----
  // An invisible member looks offline to everyone but themself.
  [[nodiscard]] static bool hidden(const models::UserEntry& who);
  [[nodiscard]] static models::UserEntry seen_by(const models::UserEntry& who, std::string_view viewer_id);
  // Sets the member's presence and tells the sockets what each may know.
  void change_status(models::UserEntry& who, const std::string& status);

  // ---- direct messages, under the mutex ----
  // A DM from a seeded member who holds keys (writers) to a member with a key; none otherwise.
  void write_dm(const std::string& from, const std::string& to, const std::string& text);
  // A member joined after start: the DM service learns of them.
  void member_added(const models::UserEntry& who);

  // ---- voice, under the mutex ----
  // The voice requests of an event socket; false when `message` is none.
  bool voice_request(ConnectionId id, models::UserEntry& who, const nlohmann::json& message);
  // The member's call ends (left, or their last socket closed).
  void leave_voice(models::UserEntry& who);
  // An administrator drags a member into another voice channel.
  void move_voice(const models::UserEntry& mover, const std::string& user_id, const std::string& channel_id);
  // "kick_voice": a member holding "move_members" disconnects another from voice.
  void kick_voice(const models::UserEntry& kicker, const std::string& user_id);
  // A seeded screen share is live while its sharer is in a voice channel.
  [[nodiscard]] bool streaming(const models::LiveStream& stream) const;

  // ---- the event sockets' callbacks; they take the mutex ----
  void socket_opened(ConnectionId id);
  void socket_text(ConnectionId id, const std::string& text);
  void socket_closed(ConnectionId id);

  // ---- routes: each handler runs under the mutex ----
  void route(std::string method, std::string pattern, Handler handler);
  // Answers 401 unless the bearer token names a member who is not banned.
  void member_route(std::string method, std::string pattern, MemberHandler handler);
  // A member route that answers 403 unless the member is an administrator or
  // holds `permission` (kAdminOnly: administrators only).
  void permitted_route(std::string_view permission, std::string method, std::string pattern,
                       StateHandler handler);
  [[nodiscard]] bool may(const models::UserEntry& who, std::string_view permission) const;
  // Closes every event socket of the member (banned or deleted).
  void close_sockets(std::string_view user_id);

  Options options;
  mutable std::mutex mutex;
  World world;
  // The invite list's answer, written at start and again after each change:
  // written for every request, 100,000 codes cost this server 50 ms, which a
  // benchmark of the program's screen would count as the program's.
  std::optional<std::string> invites_answer;
  Dice dice;                                     // everything decided after start-up
  std::string server_id;                         // what the key login reports; from the seed and the port
  std::map<std::string, std::string> tokens;     // bearer token -> user id
  std::map<std::string, std::string> passwords;  // user id -> password, for accounts made since start
  std::map<std::string, std::string> keys;       // identity public key (hex) -> user id
  std::set<std::string> challenges;              // issued, not used yet
  std::map<std::string, api::VaultBlob> vaults;  // user id -> the identity's sealed vault
  std::map<std::string, dm_crypto::Keyring> writers;  // seeded members who write DMs -> their keys
  std::set<std::string> greeted;                      // members the writers greeted
  std::set<std::string> answered;                     // members ada answered
  std::map<std::string, std::map<std::string, std::size_t>> reads;  // user id -> channel id -> read mark
  std::set<std::string> deleted;                                    // ids of messages deleted since start
  std::map<std::string, File> avatars;                              // uploaded avatars by user id
  std::map<std::string, File> uploads;          // uploaded pictures and sounds by the path that serves them
  std::map<std::string, std::string> pictures;  // drawn pictures by request path
  std::size_t stored_bytes = 0;                 // uploads kept in memory
  std::map<std::string, std::uint64_t> request_counts;  // "METHOD pattern" -> requests routed there
  bool stopping = false;                                // the server is being taken down
  std::map<ConnectionId, std::string> sockets;          // open event sockets -> their member
  std::set<ConnectionId> voice_sockets;                 // event sockets that joined a call
  std::string speaker_id;                               // the seeded member who speaks
  bool voice_joins_held = false;                        // joins go unanswered
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::size_t churn_rate = 0;          // presence events a second
  std::uint64_t churn_generation = 0;  // the current churn; a tick of an older one ends it
  Scheduler scheduler;
  std::unique_ptr<FakeServer> server;  // made last, stopped first
  // Over `server`, gone after it (their handlers run on its thread).
  std::unique_ptr<FakeDmService> dms;
  std::unique_ptr<FakeSfu> sfu;
  std::unique_ptr<LinkRelay> links;  // the device-link relay
  // File transfers: the file_* actions between members, the relay, and the
  // STUN answer of the direct path.
  std::unique_ptr<StunResponder> stun;
  std::unique_ptr<TransferPeerServer> transfers;
  std::unique_ptr<FileMember> file_member;  // ada's side of transfers, gone before `server`
};

// The route families, one file each.
void add_direct_messages(
    TestServer::Impl& impl);  // first: the data routes' settings and users replace its own
void add_voice(TestServer::Impl& impl);
void add_data_routes(TestServer::Impl& impl);
void add_admin_routes(TestServer::Impl& impl);
void add_collection_routes(TestServer::Impl& impl);
void add_message_routes(TestServer::Impl& impl);
void add_account_routes(TestServer::Impl& impl);
void add_load_routes(TestServer::Impl& impl);

// ---- request and answer helpers ----

// The path's segments after the leading "/", percent-decoded.
[[nodiscard]] std::vector<std::string> segments(const Request& request);
// One value of the form-encoded query, decoded.
[[nodiscard]] std::optional<std::string> query_value(const Request& request, std::string_view name);
// The drawn picture of a seeded sticker, made once.
[[nodiscard]] const std::string& seeded_sticker(TestServer::Impl& impl, const std::string& id);

// The first part of a multipart body that carries a file, or none.
[[nodiscard]] std::optional<MultipartPart> upload_part(const Request& request);
// The text of a multipart body's field, or none.
[[nodiscard]] std::optional<std::string> form_text(const Request& request, std::string_view name);
// The body as a JSON object, or none.
[[nodiscard]] std::optional<nlohmann::json> object_body(const Request& request);
// A string member of an object; none when absent or not a string.
[[nodiscard]] std::optional<std::string> text_of(const nlohmann::json& object, const char* key);

template <class T>
[[nodiscard]] Reply json_reply(const T& value, unsigned status = 200) {
  return Reply::json(kestrune::json::to_string(value), status);
}
[[nodiscard]] Reply bytes_reply(std::string content_type, std::string body);

// Now as the server writes times.
[[nodiscard]] std::string now_text();

}  // namespace kestrune::testing::test_server
