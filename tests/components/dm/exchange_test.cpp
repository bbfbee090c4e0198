// Two users on the fake chat server: "alice" drives the screens on a headless
// page, "bob" a second client through the DM engine. Sending from the
// composer, receiving, editing, reacting, deleting, the history of two shared
// servers with its pages, and the key banners.

#include <fmt/format.h>

#include "chat_content/emoji_data.hpp"
#include "components/dm/pane_tasks.hpp"
#include "dm/events.hpp"
#include "dm/link.hpp"
#include "dm/sending.hpp"
#include "hub_fixture.hpp"
#include "json/write.hpp"
#include "support/dm_service.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// One chat server with its DM service on top. `http` must stay declared before `dm`, which is
// built from it: members are constructed in this order and destroyed in reverse.
struct Server {
  FakeServer http{FakeServer::Options::plain()};
  FakeDmService dm{http};
  // `alice_key`: the server holds alice's key A; else it holds no key of hers.
  explicit Server(bool alice_key = true) {
    // The fake server speaks plain HTTP, so its address is registered here, before a test can
    // connect a client to it.
    tls::registry()->plain_http.insert(http.address());
    // Tokens and backups follow the pattern "tok-" and "bk-" plus the user's first letter.
    // DmTwoClients::join builds the same strings, so the two places have to change together.
    dm.add_user("alice", "Alice", "tok-a",
                alice_key ? std::optional(models::DmKey{public_of('A'), "bk-a"}) : std::nullopt);
    dm.add_user("bob", "Bob", "tok-b", models::DmKey{public_of('B'), "bk-b"});
  }
  [[nodiscard]] std::string address() const { return http.address(); }
  // Alice's published key here, or "" while she has none.
  [[nodiscard]] std::string alice_public_key() const {
    auto key = dm.key_of("alice");
    return key ? key->public_key : std::string();
  }
  // A message of bob's sealed for alice, stored as if sent earlier.
  void seed(const std::string& text, std::int64_t ts) {
    // The time goes inside the sealed payload next to the text, which is how a test gives a
    // message a time of its own choosing, independent of when it is stored.
    auto sealed =
        dm_crypto::seal(keyring_of("B"), public_of('A'), json::to_string(kestrune::dm::Payload{text, ts}));
    dm.forge("bob", "alice", sealed->sender_key, sealed->recipient_key, sealed->nonce, sealed->ciphertext);
  }
};

// A test creates its Servers, calls join for both users, then connect, then mounts a screen,
// mostly through open_bob. `s` is alice's state and the one the page shows; bob has no page, so
// his side is driven by engine calls and checked in his state.
class DmTwoClients : public DmScreen {
 protected:
  // The fixture is constructed before the test body, so the reload comes before any Server
  // registers its address.
  DmTwoClients() { tls::reload_registry(); }
  // With empty server lists, syncing leaves no server to be linked to. It happens in the
  // destructor's body because `bob` is a member and still exists there.
  ~DmTwoClients() override {
    for (const AppState& st : {s, bob}) st->server.servers.set({});
    kestrune::dm::sync_dm_links(s);
    kestrune::dm::sync_dm_links(bob);
  }
  // Gives a user the listed servers and a key pair named by one letter. The keyring is written
  // twice, live and as JSON in the local data, so that the two agree. The server list is replaced,
  // not added to.
  void join(const AppState& st, const std::vector<Server*>& servers, const std::string& user, char key) {
    std::vector<models::ServerEntry> entries;
    for (auto* server : servers)
      entries.push_back(entry(server->address(), auth(user, "tok-" + user.substr(0, 1))));
    st->server.servers.set(entries);
    st->dm.keyring.set(keyring_of(std::string(1, key)));
    st->dm.local.update([&](auto& l) {
      l.keyring = keyring_of(std::string(1, key)).to_json();
      l.backup = "bk-" + user.substr(0, 1);
    });
  }
  // Starts both clients' links and waits until each user is connected to each server. Returns
  // false if that doesn't happen within the time limit of `until`.
  [[nodiscard]] bool connect(const std::vector<Server*>& servers) {
    kestrune::dm::sync_dm_links(s);
    kestrune::dm::sync_dm_links(bob);
    return until([&] {
      for (const AppState& st : {s, bob})
        for (auto* server : servers) {
          auto found = st->dm.link_status.peek().find(server->address());
          if (found == st->dm.link_status.peek().end() || found->second != state::LinkStatus::Connected)
            return false;
        }
      // A link reads as connected just before its socket opens; what is sent
      // before the server has both sockets would reach nobody.
      for (auto* server : servers)
        if (server->dm.open_sockets("alice") == 0 || server->dm.open_sockets("bob") == 0) return false;
      return true;
    });
  }
  // Alice opens the conversation with bob in the hub.
  void open_bob(const std::vector<Server*>& servers) {
    // Bob is opened once per server, yet the active conversation is named by his public key alone.
    // That is what lets the histories of several servers meet in one list.
    s->dm.local.update([&](auto& l) {
      for (auto* server : servers) l.open.push_back({server->address(), "bob"});
    });
    s->dm.active.set(b_key);
    s->dm.hub_open.set(true);
    dom_.mount(
        ui::fragment(ui::component(components::dm::DmSidebar, s), ui::component(components::dm::DmMain, s)));
    settle();
  }
  // Settles the page before each check, so a condition may read the page as well as the state. It
  // gives up after 20 seconds and returns false, so a wait that matters needs an ASSERT or EXPECT
  // around it.
  bool until(const std::function<bool()>& done) {
    return rt::run_ui_until(
        [&] {
          settle();
          return done();
        },
        20s);
  }
  std::vector<std::string> shown() { return texts_of("message-content"); }
  // Returns the first message with exactly this text, or null when there is none or the
  // conversation has no list yet. The pointer leads into the stored list, so use it at once and
  // look it up again after anything that may change the list.
  static const state::DmMsg* find(const AppState& st, const std::string& key, const std::string& text) {
    auto list = st->dm.messages.peek().find(key);
    if (list == st->dm.messages.peek().end()) return nullptr;
    for (const auto& m : list->second)
      if (m.text == text) return &m;
    return nullptr;
  }
  state::Conversation bob_to_alice() {
    // Adds an empty list only where bob has none; messages already there are kept.
    bob->dm.messages.update([&](auto& m) { m.try_emplace(a_key); });
    return ui::untrack([&] { return kestrune::dm::conversation(bob, a_key); }).value();
  }

  AppState bob = AppState::create(true);
  // The value is never of interest: the initializer exists to attach bob's engines during
  // construction. It must stay below `bob`, since members are initialized in the order they are
  // declared.
  bool bob_has_engines_ = [this] {
    attach_engines(bob);
    return true;
  }();
  // Conversations are keyed by the other side's public key: alice's state files this one under
  // `b_key`, bob's under `a_key`.
  const std::string a_key = public_of('A');
  const std::string b_key = public_of('B');
};

TEST_F(DmTwoClients, SendReceiveEditReactAndDeleteThroughTheScreens) {
  Server one;
  join(s, {&one}, "alice", 'A');
  join(bob, {&one}, "bob", 'B');
  // Bob has no screen to open the conversation from, so his local data gets the entry directly.
  // open_bob does the same for alice.
  bob->dm.local.update([&](auto& l) { l.open.push_back({one.address(), "alice"}); });
  ASSERT_TRUE(connect({&one}));
  open_bob({&one});
  ASSERT_TRUE(until([&] { return s->dm.messages.peek().contains(b_key); })) << "the first (empty) page";
  const auto to_alice = bob_to_alice();

  const std::string smile(*kestrune::chat_content::emoji_data::by_shortcode("smile"));
  composer_holds("  hi bob :smile:  ");
  dom_.key_down(dom_.get(ui::by_id("dm-input")), "Enter");
  ASSERT_TRUE(until([&] { return find(bob, a_key, "hi bob " + smile); })) << "trimmed, shortcode replaced";
  EXPECT_TRUE(until([&] { return shown() == std::vector<std::string>{"hi bob " + smile}; }));
  EXPECT_FALSE(shows("dm-send-error"));

  // Dated one second ahead, so that this message sorts as the newer one even if both are sent
  // within the same millisecond.
  ASSERT_TRUE(
      rt::block_on_ui(kestrune::dm::send_text(bob, to_alice, "hi alice", components::dm::now_ms() + 1000)));
  ASSERT_TRUE(until([&] { return shown().size() == 2 && shown().front() == "hi alice"; })) << "newest first";

  // Edit the own message from its menu.
  auto own_row = dom_.find_all(ui::by_class("message")).back();
  dom_.fire(own_row, ui::EventKind::contextmenu);
  dom_.click(*button_with("Edit Message"));
  // The text the box holds at the key is saved, though no input event told it.
  dom_.set_field_text(dom_.get(ui::by_id("dm-edit-input")), "hi bob, edited");
  EXPECT_TRUE(dom_.key_down(dom_.get(ui::by_id("dm-edit-input")), "Enter").default_prevented);
  ASSERT_TRUE(until([&] { return find(bob, a_key, "hi bob, edited"); }));
  // Read from bob's copy, which shows that the edit mark travelled with the new text and wasn't
  // only set on alice's side.
  EXPECT_TRUE(find(bob, a_key, "hi bob, edited")->edited);
  EXPECT_TRUE(until([&] { return shows("message-edited-tag"); }));
  EXPECT_FALSE(dom_.find(ui::by_id("dm-edit-input")));

  // Bob reacts; alice adds the same emoji by clicking his chip.
  ASSERT_TRUE(rt::block_on_ui(kestrune::dm::react(*find(bob, a_key, "hi bob, edited"), "👍", bob, true)));
  ASSERT_TRUE(until([&] { return shows("reaction-chip"); }));
  dom_.click(dom_.get(ui::by_class("reaction-chip")));
  ASSERT_TRUE(until([&] {
    auto m = find(bob, a_key, "hi bob, edited");
    // On bob's side alice is the peer, so her click has to show up here, apart from the reaction
    // he added himself.
    return m && m->peer_reactions == std::vector<std::string>{"👍"};
  }));
  // The chip's text is the emoji followed by the count: one reaction from each user makes 2.
  EXPECT_TRUE(until([&] { return text_of("reaction-chip") == "👍2"; }));

  // Delete it.
  dom_.fire(dom_.find_all(ui::by_class("message")).back(), ui::EventKind::contextmenu);
  dom_.click(*button_with("Delete Message"));
  ASSERT_TRUE(until([&] { return !find(bob, a_key, "hi bob, edited"); }));
  EXPECT_TRUE(until([&] { return shown() == std::vector<std::string>{"hi alice"}; }));
}

TEST_F(DmTwoClients, AFailedSendShowsTheErrorAndGivesTheTextBack) {
  Server one;
  join(s, {&one}, "alice", 'A');
  join(bob, {&one}, "bob", 'B');
  ASSERT_TRUE(connect({&one}));
  open_bob({&one});
  ASSERT_TRUE(until([&] { return s->dm.messages.peek().contains(b_key); }));
  // Replaced only after the links are up and the first page is in, so that nothing but the send
  // itself fails.
  one.http.route("POST", "/api/v1/dm/*/messages", Reply::status_only(413));
  std::vector<std::string> restored;
  dom_.on_script("dm-input", [&](ui::PageScript& script) {
    // More than one script addresses the input. The one that reads its value is answered with "too
    // big", as if the user had typed it; the others are recorded to be searched below.
    if (script.script().find("const t = e.value;") != std::string::npos)
      return script.finish(ui::Json("too big"));
    restored.push_back(script.script());
  });
  dom_.key_down(dom_.get(ui::by_id("dm-input")), "Enter");
  ASSERT_TRUE(until([&] { return shows("dm-send-error"); }));
  EXPECT_NE(text_of("dm-send-error").find("413"), std::string::npos) << text_of("dm-send-error");
  // The text is looked for as a script literal, with its quotes, and in any recorded script, since
  // the one that restores it needn't be the only one.
  EXPECT_TRUE(std::ranges::any_of(restored, [](const std::string& script) {
    return script.find(ui::js_literal("too big")) != std::string::npos;
  })) << "the raw text goes back into an empty composer";
}

TEST_F(DmTwoClients, HistoryOfTwoSharedServersMergesAndPages) {
  Server one;
  Server two;
  // Message ids are the servers' own: keep those of the two apart.
  two.dm.add_user("carol", "Carol", "tok-c", std::nullopt);
  // These only use up ids on the second server: 60 is more than the 55 messages the first one
  // gets. They go from carol to bob, so they have no place in alice's conversation.
  for (int i = 0; i < 60; ++i) two.dm.forge("carol", "bob", "k", "k", "n", "c");
  for (int i = 0; i < 55; ++i) one.seed(fmt::format("one-{}", i), kNineOClock + i * 1000);
  // The extra 500 ms puts each of these between two messages of the first server: two-0 falls
  // after one-0 and before one-1. Lists that were merely joined end to end would fail the order
  // check.
  for (int i = 0; i < 3; ++i) two.seed(fmt::format("two-{}", i), kNineOClock + i * 1000 + 500);
  join(s, {&one, &two}, "alice", 'A');
  join(bob, {&one, &two}, "bob", 'B');
  ASSERT_TRUE(connect({&one, &two}));
  open_bob({&one, &two});

  ASSERT_TRUE(until([&] { return s->dm.messages.peek().contains(b_key); }));
  const auto& list = s->dm.messages.peek().at(b_key);
  // A page holds 50, so the first server gives one-5 to one-54 and keeps five back, while the
  // second gives all it has.
  ASSERT_EQ(list.size(), 53u) << "50 of one and 3 of two";
  EXPECT_TRUE(std::ranges::is_sorted(list, {}, &state::DmMsg::at));
  EXPECT_FALSE(s->dm.history_loaded.peek().contains(b_key)) << "one server gave a full page";
  ASSERT_TRUE(until([&] { return shows("dm-load-older"); }));

  dom_.click(dom_.get(ui::by_class("dm-load-older")));
  // The five remaining messages make a short page, which tells that this server has no more. With
  // both servers done the history counts as complete: 53 + 5 = 58.
  ASSERT_TRUE(until([&] { return s->dm.history_loaded.peek().contains(b_key); }));
  EXPECT_EQ(s->dm.messages.peek().at(b_key).size(), 58u);
  // The state keeps the oldest first, the reverse of the order on the page.
  EXPECT_EQ(s->dm.messages.peek().at(b_key).front().text, "one-0");
  EXPECT_TRUE(until([&] {
    // The name is wrapped in Unicode isolate characters, which keep a right-to-left name from
    // reordering the sentence around it.
    return text_of("scroll-top-hint") == "This is the beginning of your conversation with \u2068Bob\u2069.";
  }));
  auto older = std::ranges::count_if(
      one.http.requests(), [](const Request& r) { return r.query.find("before=") != std::string::npos; });
  // One click must lead to a single request for older messages at this server.
  EXPECT_EQ(older, 1);
}

TEST_F(DmTwoClients, AFailedServerKeepsLoadOlderOnOffer) {
  Server one;
  Server two;
  one.seed("from one", kNineOClock);
  two.seed("from two", kNineOClock + 1);
  join(s, {&one, &two}, "alice", 'A');
  join(bob, {&one, &two}, "bob", 'B');
  ASSERT_TRUE(connect({&one, &two}));
  // Set after connecting and before the conversation is opened, so the links come up normally and
  // the first history request is the one that fails.
  two.http.route("GET", "/api/v1/dm/*/messages", Reply::status_only(500));
  open_bob({&one, &two});
  ASSERT_TRUE(until([&] { return s->dm.messages.peek().contains(b_key); }));
  EXPECT_EQ(shown(), std::vector<std::string>{"from one"});
  EXPECT_FALSE(s->dm.history_loaded.peek().contains(b_key))
      << "a short page from one does not make it complete";
  EXPECT_TRUE(shows("dm-load-older"));
}

TEST_F(DmTwoClients, ConflictBannerMergesWithThePassphraseOrReplacesTheKey) {
  Server one;
  join(s, {&one}, "alice", 'A');
  join(bob, {&one}, "bob", 'B');
  // Another device of alice's published key Z with a backup this device cannot open.
  one.dm.publish_key("alice", models::DmKey{public_of('Z'), "not-a-backup"}, false);
  ASSERT_TRUE(connect({&one}));
  dom_.mount(ui::component(components::dm::DmMain, s));
  ASSERT_TRUE(until([&] { return !s->dm.conflicts.peek().empty(); }));
  ASSERT_TRUE(until([&] { return shows("dm-banner"); }));

  auto field = dom_.get(ui::by_attr("placeholder", "Passphrase used there"));
  dom_.input(field, "wrong passphrase");
  dom_.key_down(field, "Enter");
  ASSERT_TRUE(until([&] { return shows("error-text"); }));
  EXPECT_EQ(text_of("error-text"), "That passphrase doesn't match");
  // The refused passphrase stays in the field, so it can be corrected instead of typed again.
  EXPECT_EQ(dom_.value(field), "wrong passphrase");

  dom_.click(*button_with("Replace it"));
  ASSERT_TRUE(until([&] { return s->dm.conflicts.peek().empty(); }));
  EXPECT_EQ(one.alice_public_key(), a_key) << "this device's key overwrote the other";
  EXPECT_TRUE(until([&] { return !shows("dm-banner"); }));
}

TEST_F(DmTwoClients, PublishBannerRetriesEveryListedServer) {
  Server one(false);
  join(s, {&one}, "alice", 'A');
  join(bob, {&one}, "bob", 'B');
  // The server holds no key of alice's, so her client has to publish one, and this refusal must be
  // in place before it connects.
  one.http.route("PUT", "/api/v1/dm/keys/me", Reply::status_only(503));
  ASSERT_TRUE(connect({&one}));
  dom_.mount(ui::component(components::dm::DmMain, s));
  ASSERT_TRUE(until([&] { return shows("dm-banner"); }));
  // Waited for separately from the banner, which may be up before the failed attempt has come back
  // with its error.
  ASSERT_TRUE(until([&] { return text_of("dm-banner-body").find(" Error: ") != std::string::npos; }))
      << text_of("dm-banner-body");
  EXPECT_NE(text_of("dm-banner-body").find("Your DM key isn't published on"), std::string::npos);

  // Takes the place of the refusing route. As it answers instead of the fake service, it has to
  // store the key itself, or the check at the end would find none.
  one.http.route("PUT", "/api/v1/dm/keys/me", [&](const Request& r) {
    one.dm.publish_key("alice", models::DmKey{public_of('A'), "bk-a"}, false);
    (void)r;
    return Reply::status_only(204);
  });
  dom_.click(*button_with("Retry"));
  ASSERT_TRUE(until([&] { return !shows("dm-banner"); }));
  EXPECT_EQ(one.alice_public_key(), a_key);
}

TEST_F(DmTwoClients, CreatingKeysPublishesToEveryServerAfterTheScreenGoes) {
  Server one(false);
  Server two(false);
  join(s, {&one, &two}, "alice", 'A');
  join(bob, {&one, &two}, "bob", 'B');
  // Undoes what join set up, in the live state and in the local data alike, so that alice starts
  // without keys and gets the set-up screen.
  s->dm.keyring.set(std::nullopt);
  s->dm.local.update([](auto& l) {
    l.keyring.reset();
    l.backup.reset();
  });
  ASSERT_TRUE(connect({&one, &two}));
  dom_.mount(ui::component(components::dm::DmMain, s));
  ASSERT_TRUE(until([&] { return shows("dm-setup"); }));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Set up encrypted DMs");
  dom_.input(dom_.get(ui::by_attr("placeholder", "DM passphrase")), "correct horse");
  dom_.input(dom_.get(ui::by_attr("placeholder", "Confirm passphrase")), "correct horse");
  dom_.click(*button_with("Create"));
  // Read right after the click, without waiting, to catch the button while the keys are still
  // being made.
  EXPECT_EQ(text_of("primary-btn"), "Working…");

  ASSERT_TRUE(until([&] { return s->dm.keyring.peek().has_value(); }));
  ASSERT_TRUE(until([&] { return !shows("dm-setup"); })) << "the hub replaces the set-up screen";
  // The key was made during the test, so it is read from the keyring; `a_key` doesn't apply here.
  const std::string mine = s->dm.keyring.peek()->public_keys().front();
  ASSERT_TRUE(until([&] { return one.alice_public_key() == mine && two.alice_public_key() == mine; }))
      << "the publishing outlives the screen";
}

}  // namespace
}  // namespace kestrune::testing
