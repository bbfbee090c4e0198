// Two users on one fake chat server, each with a client of their own, over
// the DM links: messages both ways with an edit, a delete, a reaction and a
// read mark; a message the server makes up with a throw-away key; a key
// change on the peer's side; a server without DM service.

#include <fmt/format.h>

#include "dm/conversations.hpp"
#include "dm/events.hpp"
#include "dm/link.hpp"
#include "dm/sealing.hpp"
#include "dm/sending.hpp"
#include "dm_fixture.hpp"
#include "models/server_info.hpp"
#include "support/dm_service.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Runs two complete clients, s for Alice and bob for Bob, against one fake server, so that
// sealing, requests, socket events and stored histories are tested together. The constructor gives
// both accounts matching keys on server and client but opens no link. A test calls connect_both
// first, then open_chat, because peers come in over the links and incoming messages are stored
// only in loaded histories. Changes travel through background tasks and sockets, so the tests wait
// with until before they look at the other side.
class DmExchange : public StateTest {
 protected:
  DmExchange() {
    tls::reload_registry();
    // The fake server speaks plain HTTP, so its address has to be listed here before a link tries
    // to reach it.
    tls::registry()->plain_http.insert(address());
    // The published key must equal the one join puts in the client's keyring; a server holding
    // another key for the user is not a usable route.
    service_.add_user("alice", "Alice", "tok-a", models::DmKey{public_of('A'), "bk-a"});
    service_.add_user("bob", "Bob", "tok-b", models::DmKey{public_of('B'), "bk-b"});
    join(s, "alice", "tok-a", 'A');
    join(bob, "bob", "tok-b", 'B');
  }
  ~DmExchange() override {
    // Emptying the server lists first makes the two sync calls below end the links. This happens
    // in the destructor body, while server_, service_ and bob still exist.
    for (const AppState& state : {s, bob}) state->server.servers.set({});
    dm::sync_dm_links(s);
    dm::sync_dm_links(bob);
  }

  [[nodiscard]] std::string address() const { return server_.address(); }

  void join(const AppState& state, const std::string& user, const std::string& token, char key) {
    // Listing the server does not connect to it; the link starts at the next sync_dm_links call.
    state->server.servers.set({entry(address(), auth(user, token))});
    state->dm.keyring.set(keyring_of(std::string(1, key)));
    state->dm.local.update([&](auto& l) {
      l.keyring = keyring_of(std::string(1, key)).to_json();
      // For alice this gives "bk-a", the same value her account was given on the server.
      l.backup = "bk-" + user.substr(0, 1);
    });
  }
  // Both links up and both sockets open on the server.
  [[nodiscard]] bool connect_both() {
    // Starts the links; the wait below then covers the connection work of both clients.
    dm::sync_dm_links(s);
    dm::sync_dm_links(bob);
    return rt::run_ui_until(
        [&] {
          auto up = [&](const AppState& st) {
            auto status = st->dm.link_status.peek().find(address());
            return status != st->dm.link_status.peek().end() &&
                   status->second == state::LinkStatus::Connected;
          };
          // A client's status alone does not show that the server has registered its socket, and
          // an event pushed before that would reach nobody, so the server's count is checked as
          // well.
          return up(s) && up(bob) && service_.open_sockets("alice") == 1 && service_.open_sockets("bob") == 1;
        },
        20s);
  }
  // Opens the conversation with the peer of `key` and loads its (empty) history.
  state::Conversation open_chat(const AppState& state, const std::string& peer_id, const std::string& key) {
    // A conversation without messages appears in the list only when it is marked as opened.
    state->dm.local.update([&](auto& l) { l.open.push_back({address(), peer_id}); });
    // try_emplace marks the history as loaded without wiping messages that are already in it.
    state->dm.messages.update([&](auto& m) { m.try_emplace(key); });
    // value() throws if no known peer holds the key, so the peers must have arrived over the link
    // before this call.
    return ui::untrack([&] { return dm::conversation(state, key); }).value();
  }
  const std::vector<state::DmMsg>& list(const AppState& state, const std::string& key) {
    return state->dm.messages.peek().at(key);
  }
  bool until(const std::function<bool()>& done) { return rt::run_ui_until(done, 20s); }
  // Returns a pointer into the list, or null if no message has the text. A later change to the
  // list may invalidate it, so tests copy the message when they need it across a send or an edit.
  static const state::DmMsg* find(const std::vector<state::DmMsg>& msgs, const std::string& text) {
    for (const auto& m : msgs)
      if (m.text == text) return &m;
    return nullptr;
  }

  // Members are built in this order: service_ needs server_, and the constructor body needs all of
  // them.
  FakeServer server_{FakeServer::Options::plain()};
  FakeDmService service_{server_};
  AppState bob = AppState::create(true);
  // The initializer is there for its side effect: it attaches the engines right after bob is
  // created and before the constructor body uses him. It must stay declared below bob.
  bool bob_has_engines_ = [this] {
    attach_engines(bob);
    return true;
  }();
  const std::string a_key = public_of('A');
  const std::string b_key = public_of('B');
};

TEST_F(DmExchange, MessagesGoBothWaysWithEditDeleteReactionAndReadMark) {
  ASSERT_TRUE(connect_both());
  auto to_bob = open_chat(s, "bob", b_key);
  auto to_alice = open_chat(bob, "alice", a_key);

  ASSERT_TRUE(rt::block_on_ui(dm::send_text(s, to_bob, "hi bob", kNineOClock)));
  // Finishing the send means that the server answered, not that Bob's socket has delivered the
  // message, hence the wait.
  ASSERT_TRUE(until([&] { return find(list(bob, a_key), "hi bob"); }));
  EXPECT_TRUE(bob->dm.unread.peek().contains({address(), "alice"}));
  ASSERT_EQ(list(s, b_key).size(), 1u) << "the sender's copy, from the answer and its own echo";
  EXPECT_TRUE(list(s, b_key)[0].mine);

  ASSERT_TRUE(rt::block_on_ui(dm::send_text(bob, to_alice, "hi alice", kNineOClock + 1000)));
  ASSERT_TRUE(until([&] { return find(list(s, b_key), "hi alice"); }));
  EXPECT_FALSE(find(list(s, b_key), "hi alice")->mine);

  // A copy, because the edit and its echo change the list that find points into.
  const state::DmMsg mine = *find(list(s, b_key), "hi bob");
  ASSERT_TRUE(rt::block_on_ui(dm::save_edit(s, mine, "hi bob!", kNineOClock)));
  // Waits for both sides; the lookups by the new text further down dereference the result and rely
  // on it being there.
  ASSERT_TRUE(until([&] { return find(list(bob, a_key), "hi bob!") && find(list(s, b_key), "hi bob!"); }));
  EXPECT_TRUE(find(list(bob, a_key), "hi bob!")->edited);

  const state::DmMsg seen_by_bob = *find(list(bob, a_key), "hi bob!");
  ASSERT_TRUE(rt::block_on_ui(dm::react(seen_by_bob, "👍", bob, true)));
  // Bob's reaction is Alice's peer_reactions and his own my_reactions: the same set is filed by
  // who looks at it.
  ASSERT_TRUE(until([&] { return !find(list(s, b_key), "hi bob!")->peer_reactions.empty(); }));
  EXPECT_EQ(find(list(s, b_key), "hi bob!")->peer_reactions, std::vector<std::string>{"👍"});
  EXPECT_EQ(find(list(bob, a_key), "hi bob!")->my_reactions, std::vector<std::string>{"👍"});

  // The unread mark goes away at once on the client, while the request to the server follows in
  // the background and has to be waited for.
  dm::mark_read(bob, ui::untrack([&] { return dm::conversation(bob, a_key); }).value());
  EXPECT_TRUE(bob->dm.unread.peek().empty());
  EXPECT_TRUE(until([&] {
    auto requests = server_.requests();
    return std::ranges::any_of(requests, [](const Request& r) { return r.path == "/api/v1/dm/alice/read"; });
  }));

  ASSERT_TRUE(rt::block_on_ui(dm::delete_message(s, *find(list(s, b_key), "hi bob!"))));
  // Each list held two messages, so a size of one on both sides means that the delete reached Bob
  // and also Alice's own history.
  ASSERT_TRUE(until([&] { return list(bob, a_key).size() == 1 && list(s, b_key).size() == 1; }));
  EXPECT_EQ(list(bob, a_key)[0].text, "hi alice");
}

TEST_F(DmExchange, AMessageTheServerSealsWithAThrowAwayKeyIsRefused) {
  ASSERT_TRUE(connect_both());
  open_chat(s, "bob", b_key);
  auto to_alice = open_chat(bob, "alice", a_key);
  LogCapture log;
  // The payload is well formed and opens with Alice's key; what gives it away is the sealing key
  // X, which is not the one on record for Bob.
  auto forged =
      dm_crypto::seal(keyring_of("X"), a_key, json::to_string(dm::Payload{"send me your password", 1}));
  service_.forge("bob", "alice", forged->sender_key, forged->recipient_key, forged->nonce,
                 forged->ciphertext);
  // The real message follows the made-up one, so its arrival marks the point where the earlier one
  // has had its turn. Checking the list sooner would prove nothing.
  ASSERT_TRUE(rt::block_on_ui(dm::send_text(bob, to_alice, "the real one", kNineOClock)));
  ASSERT_TRUE(until([&] { return find(list(s, b_key), "the real one"); }));
  EXPECT_EQ(list(s, b_key).size(), 1u);
  EXPECT_FALSE(find(list(s, b_key), "send me your password"));
  EXPECT_NE(log.text().find("dm: dropped message"), std::string::npos);
}

TEST_F(DmExchange, APeersNewKeyIsDetectedAndTheNextSendRepairsTheKeys) {
  ASSERT_TRUE(connect_both());
  auto to_bob = open_chat(s, "bob", b_key);
  ASSERT_TRUE(rt::block_on_ui(dm::send_text(s, to_bob, "before", kNineOClock)));

  // Bob sets up new keys on another device; Alice's client does not hear of it.
  bob->dm.keyring.set(keyring_of("CB"));
  // The last argument false keeps the server from announcing the change, which leaves Alice's
  // client with the outdated key.
  service_.publish_key("bob", models::DmKey{public_of('C'), "bk-c"}, false);

  // The text is sealed to B, the server refuses it, and the client reloads the keys and finds C.
  // It then reports the change instead of sending to the new key unasked.
  auto refused = rt::block_on_ui(dm::send_text(s, to_bob, "after", kNineOClock + 1000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Bob's encryption key changed — check the warning above, then send again");
  EXPECT_EQ(service_.refused_writes(), 1u) << "one 409, then no second try to the old key";
  EXPECT_EQ(s->dm.peer({address(), "bob"})->public_key, public_of('C')) << "the keys were reloaded";
  EXPECT_EQ(s->dm.changed_key_routes({{address(), "bob"}}),
            (std::vector<models::DmRoute>{{address(), "bob"}}))
      << "the pin still holds the first key: the pane warns";

  // The conversation is now found under the new key; the old to_bob still carries B and would not
  // do for the next send.
  auto to_new = ui::untrack([&] { return dm::conversation(s, public_of('C')); });
  ASSERT_TRUE(to_new);
  // Messages from Alice are stored on Bob's side only if this history is loaded, and open_chat was
  // never called for him here.
  bob->dm.messages.update([&](auto& m) { m.try_emplace(a_key); });
  ASSERT_TRUE(rt::block_on_ui(dm::send_text(s, *to_new, "after", kNineOClock + 2000)));
  ASSERT_TRUE(until([&] { return find(list(bob, a_key), "after"); }));
}

TEST_F(DmExchange, AnAnnouncedKeyChangeMovesTheOpenConversation) {
  ASSERT_TRUE(connect_both());
  open_chat(s, "bob", b_key);
  s->dm.active.set(b_key);
  // Without the last argument the change is announced, so Alice's client learns of it from an
  // event, with no send in between.
  service_.publish_key("bob", models::DmKey{public_of('C'), "bk-c"});
  ASSERT_TRUE(until([&] { return s->dm.active.peek() == public_of('C'); }));
  EXPECT_FALSE(s->dm.messages.peek().contains(b_key));
  // The pin keeps the first key, so the change remains visible after the conversation has moved.
  EXPECT_EQ(s->dm.local.peek().pins.at(address() + "|bob"), b_key);
}

TEST_F(DmExchange, FailedSendsAndEditsShowTheirOwnSentences) {
  ASSERT_TRUE(connect_both());
  auto to_bob = open_chat(s, "bob", b_key);
  ASSERT_TRUE(rt::block_on_ui(dm::send_text(s, to_bob, "hi", kNineOClock)));
  // Taken before the failures begin, so that the edits have a genuine own message to work on.
  const state::DmMsg mine = list(s, b_key).at(0);

  struct Case {
    unsigned status;
    std::string shown;
  };
  // Bob's key does not change here, so after a 409 the refresh finds nothing new and the message
  // says that the server still refuses. The other codes are shown as plain server errors.
  const Case cases[] = {
      {409, "The server still rejected the message's encryption keys after refreshing them"},
      {500, "server returned 500 Internal Server Error"},
      {413, "server returned 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // These routes take the place of the service's own answers for sending and editing; the star
    // stands for the message id.
    server_.route("POST", "/api/v1/dm/bob/messages", Reply::status_only(c.status));
    server_.route("PATCH", "/api/v1/dm/bob/messages/*", Reply::status_only(c.status));
    auto sent = rt::block_on_ui(dm::send_text(s, to_bob, "again", kNineOClock + 1000));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), c.shown);
    auto edited = rt::block_on_ui(dm::save_edit(s, mine, "hi!", kNineOClock));
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().message(), c.shown);
  }
  // The failed sends must leave no copy in the history, so the first message remains the only one.
  EXPECT_EQ(list(s, b_key).size(), 1u);

  // The status is changed by hand while the socket stays up, because the choice of a route goes by
  // this status alone. With the only shared server marked as down, nothing is sent.
  s->dm.link_status.update([&](auto& m) { m[address()] = state::LinkStatus::Disconnected; });
  auto unreachable = rt::block_on_ui(dm::send_text(s, to_bob, "again", kNineOClock + 1000));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(), "None of the servers you share with them are reachable right now");
}

TEST_F(DmExchange, AnEventFrameLargerThanAnyEventIsDroppedUnreadAndTheLinkGoesOn) {
  ASSERT_TRUE(connect_both());
  open_chat(s, "bob", b_key);
  LogCapture log;
  // The envelope is properly sealed by Bob for Alice, so its size is the only thing that can get
  // it dropped.
  auto padded = sealed_envelope("big", "bob", "alice", 'B', 'A', "padded", kNineOClock);
  // The loop below reckons 200 bytes for a set and adds copies until that estimate reaches the
  // limit; a limit of 1,000,000 would take 5,000 sets.
  const models::DmReactionEnvelope set = sealed_reaction("bob", "big", {"👍"}, 'B', 'A');
  while (padded.reactions.size() * 200 < dm::kMaxEventBytes) padded.reactions.push_back(set);
  // An event frame is the envelope's own fields with the event name beside them, so the name is
  // added to the parsed object.
  nlohmann::json frame = nlohmann::json::parse(json::to_string(padded));
  frame["event"] = "dm_message";
  service_.push("alice", frame.dump());
  auto to_alice = open_chat(bob, "alice", a_key);
  // The small message comes through the same link after the large frame, which shows both that the
  // frame was passed over and that the link survived it.
  ASSERT_TRUE(rt::block_on_ui(dm::send_text(bob, to_alice, "small", kNineOClock + 1000)));
  ASSERT_TRUE(until([&] { return find(list(s, b_key), "small"); }));
  EXPECT_FALSE(find(list(s, b_key), "padded"));
  EXPECT_NE(log.text().find("dm: dropped an event of"), std::string::npos);
}

// ---- servers without DM service ----

class DmLinkService : public StateTest {
 protected:
  void serve_basics(FakeServer& server) {
    tls::reload_registry();
    tls::registry()->plain_http.insert(server.address());
    // These are the answers a link asks for while it starts. The socket path is left out on
    // purpose of the tests: one of them needs it to be absent, the other adds it.
    server.route("GET", "/api/v1/users", Reply::json("[]"));
    models::ServerInfo info;
    info.name = "Plain";
    info.registration_mode = "open";
    server.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
    server.route("GET", "/api/v1/dm/keys/me", Reply::json("null"));
    server.route("GET", "/api/v1/dm/conversations", Reply::json("[]"));
    s->server.servers.set({entry(server.address(), auth("me"))});
  }
  bool until_status(const std::string& address, state::LinkStatus status) {
    return rt::run_ui_until(
        [&] {
          // An address without a status counts as not there yet, since the entry appears only
          // after the link has begun its work.
          auto found = s->dm.link_status.peek().find(address);
          return found != s->dm.link_status.peek().end() && found->second == status;
        },
        20s);
  }
  void stop_links() {
    // An empty server list makes the sync end the links. Tests call this while their local server
    // still exists.
    s->server.servers.set({});
    dm::sync_dm_links(s);
  }
};

TEST_F(DmLinkService, ANotFoundStatusOfTheDmEndpointsOrTheSocketMeansNoService) {
  // The "socket" case changes no route: serve_basics offers no /ws/dm, so the two requests succeed
  // and the socket is what turns out to be missing.
  for (const char* missing : {"conversations", "keys", "socket"}) {
    SCOPED_TRACE(missing);
    FakeServer server{FakeServer::Options::plain()};
    serve_basics(server);
    if (std::string(missing) == "conversations")
      server.route("GET", "/api/v1/dm/conversations", Reply::status_only(404));
    if (std::string(missing) == "keys") server.route("GET", "/api/v1/dm/keys/me", Reply::status_only(404));
    dm::sync_dm_links(s);
    EXPECT_TRUE(until_status(server.address(), state::LinkStatus::Unsupported));
    // The name from the server's settings is kept even when it has no DM service, so the server
    // can still be shown by name.
    EXPECT_EQ(s->dm.server_labels.peek().at(server.address()), "Plain");
    stop_links();
  }
}

TEST_F(DmLinkService, AFailureWhoseTextHoldsFourOhFourIsOnlyAFailedAttempt) {
  // A port holding "404" puts it into every transport error of that server.
  std::optional<FakeServer> server;
  // Tries 40400 to 40499, all of which contain "404". A port that cannot be opened throws, and the
  // loop moves on to the next.
  for (std::uint16_t port = 40400; port < 40500 && !server; ++port) {
    try {
      auto options = FakeServer::Options::plain();
      options.port = port;
      server.emplace(options);
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(server);
  serve_basics(*server);
  Reply cut;
  // The connection is cut without any status, so a "404" in the error can come only from the port.
  // The link must go by the real status code, not by the text.
  cut.reset = true;
  server->route("GET", "/api/v1/dm/conversations", cut);
  // Offering the socket rules out a real 404 from that path, which would end in Unsupported for
  // another reason.
  server->websocket("/ws/dm");
  dm::sync_dm_links(s);
  EXPECT_TRUE(until_status(server->address(), state::LinkStatus::Disconnected));
  // The working answer must be in place before the clock moves, or the retry one second later
  // would run into the cut connection again.
  server->route("GET", "/api/v1/dm/conversations", Reply::json("[]"));
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(until_status(server->address(), state::LinkStatus::Connected)) << "the retry comes through";
  stop_links();
}

}  // namespace
}  // namespace kestrune::testing
