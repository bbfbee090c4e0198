// The member menu: which actions are disabled and why, and what opening a
// DM records (open routes, pins, the peer directory, dms.json).
#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "base/log.hpp"
#include "components/members/member_menu.hpp"
#include "components/members/users_panel.hpp"
#include "json/write.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Two different 64-character keys, so a check can tell which one ended up as a pin, a peer's key
// or the active conversation.
const std::string kKey(64, 'a');
const std::string kOtherKey(64, 'b');

// Passing nullopt as the key gives a member with no DM key at all.
models::OnlineUser keyed(std::string id, std::string name, std::optional<std::string> key,
                         bool online = true) {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(name);
  u.online = online;
  u.role = "member";
  u.status = "online";
  u.dm_public_key = std::move(key);
  return u;
}

// The panel is mounted with two signed-in servers, "a" being the active one, and menus are opened
// from its rows as a user would open them.
class MemberMenuTest : public ScreenTest {
 protected:
  void SetUp() override {
    models::ServerEntry a;
    a.address = "a";
    a.auth = models::AuthResponse{"tok", "me", "Me", "member"};
    models::ServerEntry b = a;
    b.address = "b";
    // The copy already holds an auth value, so the dereference is valid; the user's own id then
    // differs per server, "me" on a and "me-b" on b.
    b.auth->user_id = "me-b";
    s->server.servers.set({a, b});
    s->server.active_server.set("a");
    mount(ui::component(components::members::UsersPanel, s));
  }
  // Fires on every row with exactly this name, so names must be unique within a test and the list
  // settled beforehand. When no row matches, nothing is fired and the assertion reports it.
  void open_menu(const std::string& name) {
    for (auto n : dom_.find_all(by_class("user-entry")))
      if (dom_.text(dom_.get(by_class("user-entry-name"), n)) == name)
        dom_.fire(n, ui::EventKind::contextmenu, {});
    ASSERT_TRUE(shows("context-menu")) << name;
  }
  ui::NodeId item(const std::string& label) {
    for (auto n : dom_.find_all(by_class("context-item")))
      if (dom_.text(n) == label) return n;
    // A label must match in full, including the "…" of "Send file…"; a miss ends the test here
    // instead of passing on a wrong node.
    throw std::runtime_error("no item " + label);
  }
  std::vector<std::string> hints() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("context-hint"))) out.push_back(dom_.text(n));
    return out;
  }
  // The presence of the attribute disables an item, whatever its value.
  bool enabled(const std::string& label) { return !dom_.attr(item(label), "disabled").has_value(); }
  // Needed between two openings: a menu left open would satisfy the check in open_menu even if the
  // next row opened nothing.
  void close_menu() {
    dom_.key_down(dom_.get(by_class("context-backdrop")), "Escape");
    ASSERT_FALSE(shows("context-menu"));
  }
};

TEST_F(MemberMenuTest, EachActionIsDisabledWithItsReason) {
  auto keyring = dm_crypto::Keyring::generate();
  // Twin is given a public key from the keyring set on this screen, which makes that member one of
  // the user's own accounts. Me and Olga share kKey, yet only Me is told "That's you", so that key
  // is not what marks the user's own row.
  const std::string own_other = keyring.public_keys().at(0);
  s->dm.keyring.set(keyring);
  s->members.online_users.set({keyed("me", "Me", kKey), keyed("off", "Olga", kKey, false),
                               keyed("nokey", "Nik", std::nullopt), keyed("twin", "Twin", own_other),
                               keyed("ok", "Ok", kOtherKey)});
  settle();

  struct Case {
    std::string name;
    bool dm, file;
    std::vector<std::string> hints;
    std::string dm_title;
  };
  // Being offline blocks only the file, and a missing or own key blocks only the DM, so Olga's
  // hint leaves the DM title empty while Nik's and Twin's repeat theirs. Names stand between
  // U+2068 and U+2069, which keeps their text direction from affecting the sentence.
  const std::vector<Case> cases{
      {"Me", false, false, {"That's you"}, "That's you"},
      {"Olga", true, false, {"\u2068Olga\u2069 is offline"}, ""},
      {"Nik",
       false,
       true,
       {"\u2068Nik\u2069 hasn't set up encrypted DMs yet"},
       "\u2068Nik\u2069 hasn't set up encrypted DMs yet"},
      {"Twin",
       false,
       true,
       {"\u2068Twin\u2069 is another of your own accounts on this device — DMs are between different people"},
       "\u2068Twin\u2069 is another of your own accounts on this device — DMs are between different people"},
      {"Ok", true, true, {}, ""},
  };
  for (const auto& c : cases) {
    open_menu(c.name);
    EXPECT_EQ(enabled("Send DM"), c.dm) << c.name;
    EXPECT_EQ(enabled("Send file…"), c.file) << c.name;
    EXPECT_EQ(hints(), c.hints) << c.name;
    EXPECT_EQ(dom_.attr(item("Send DM"), "title"), c.dm_title) << c.name;
    // An open menu holds one video suppression and closing it releases that one, so the count
    // returns to 0 before the next case.
    EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
    close_menu();
    EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  }
}

TEST_F(MemberMenuTest, OpeningADmRecordsTheRouteOnceAndPinsTheKey) {
  s->members.online_users.set({keyed("u1", "Ann", kKey)});
  settle();
  // The second pass takes the same path as the first and must leave one route and one pin, not
  // two.
  for (int i = 0; i < 2; ++i) {
    open_menu("Ann");
    dom_.click(item("Send DM"));
    EXPECT_FALSE(shows("context-menu"));
    EXPECT_TRUE(s->dm.hub_open.peek());
    EXPECT_EQ(s->dm.active.peek(), kKey);
    // Reset so that the next pass proves its own click opened the hub.
    s->dm.hub_open.set(false);
    settle();
  }
  const auto& local = s->dm.local.peek();
  EXPECT_EQ(local.open, (std::vector<models::DmRoute>{{"a", "u1"}}));
  // A pin is filed under the server's address, a bar and the user's id there.
  EXPECT_EQ(local.pins.at("a|u1"), kKey);
  EXPECT_EQ(local.pins.size(), 1u);
  ASSERT_TRUE(s->dm.peer({"a", "u1"}));
  EXPECT_EQ(s->dm.peer({"a", "u1"})->public_key, kKey);

  std::ifstream in(dir_.path() / "dms.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("a|u1"), std::string::npos) << "written to dms.json";

  // The same person through a second server: a second route and pin.
  components::members::open_dm(s, keyed("u1", "Ann", kKey));  // still "a": nothing new
  // The route takes its server from the active one, so the same key met as u9 on b is recorded
  // beside a's u1, in order of opening.
  s->server.active_server.set("b");
  s->members.online_users.set({keyed("u9", "Ann", kKey)});
  components::members::open_dm(s, s->members.online_users.peek()[0]);
  EXPECT_EQ(s->dm.local.peek().open, (std::vector<models::DmRoute>{{"a", "u1"}, {"b", "u9"}}));
  EXPECT_EQ(s->dm.local.peek().pins.size(), 2u);
}

TEST_F(MemberMenuTest, AChangedKeyKeepsThePinAndTheConversationWarns) {
  models::DmLocal local;
  // The pin and the peer directory start with the old key while the member list brings a new one,
  // whose conversation is marked closed. Opening it clears that mark and updates the directory but
  // leaves the pin, and the route is then reported as changed.
  local.pins["a|u1"] = kOtherKey;
  local.closed[kKey] = "x";
  s->dm.local.set(local);
  s->dm.peers.set({{"a", {state::DmPeer{"u1", "Ann", kOtherKey, false}}}});
  s->members.online_users.set({keyed("u1", "Ann", kKey)});
  settle();
  open_menu("Ann");
  dom_.click(item("Send DM"));
  EXPECT_EQ(s->dm.local.peek().pins.at("a|u1"), kOtherKey) << "a pin is never overwritten here";
  EXPECT_FALSE(s->dm.local.peek().closed.contains(kKey));
  EXPECT_EQ(s->dm.active.peek(), kKey) << "the conversation of the current key";
  EXPECT_EQ(s->dm.peer({"a", "u1"})->public_key, kKey);
  EXPECT_EQ(s->dm.changed_key_routes({{"a", "u1"}}), (std::vector<models::DmRoute>{{"a", "u1"}}))
      << "what the key-changed warning reads";
}

TEST_F(MemberMenuTest, AFailedWriteIsLoggedAndTheConversationStillOpens) {
  std::filesystem::create_directory(dir_.path() / "dms.json");  // nothing can replace it
  // The sink keeps only a reference to this stream, so logging is installed again without it
  // before the test ends.
  std::ostringstream log;
  base::log::install(base::log::Filter::defaults(true),
                     std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  s->members.online_users.set({keyed("u1", "Ann", kKey)});
  settle();
  open_menu("Ann");
  dom_.click(item("Send DM"));
  base::log::install(base::log::Filter::defaults(false));
  EXPECT_NE(log.str().find("could not write “dms.json”"), std::string::npos) << log.str();
  EXPECT_TRUE(s->dm.hub_open.peek());
  // The route is kept in memory although the file could not be written.
  EXPECT_EQ(s->dm.local.peek().open.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "dms.json"));
}

TEST_F(MemberMenuTest, SendFileAsksTheOpenServerAndOpensTheSendDialog) {
  FakeServer server;
  tls::reload_registry();
  // The fake server's certificate has to be pinned before the click below makes the client connect
  // to it.
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.certificate().fingerprint()));
  models::ServerInfo info;
  info.name = "Home";
  info.registration_mode = "open";
  info.transfers = models::ServerTransferInfo{true, false, true};
  server.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
  models::ServerEntry e;
  e.address = server.address();
  e.auth = models::AuthResponse{"tok", "me", "Me", "member"};
  s->server.servers.set({e});
  s->server.active_server.set(server.address());
  s->members.online_users.set({keyed("ok", "Oksana", kKey)});
  settle();

  open_menu("Oksana");
  dom_.click(item("Send file…"));
  EXPECT_FALSE(shows("context-menu"));
  // The click only starts the request, so the UI loop runs until the dialog's data arrives. A
  // notice ends the wait too, so a failure shows its text at once instead of after ten seconds.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        settle();
        return s->transfers.pending_send.peek().has_value() || s->desktop.notice.peek().has_value();
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(s->transfers.pending_send.peek()) << s->desktop.notice.peek().value_or("");
  EXPECT_EQ(s->transfers.pending_send.peek()->peer_id, "ok");
  EXPECT_EQ(s->transfers.pending_send.peek()->peer_name, "Oksana");
  EXPECT_EQ(s->transfers.pending_send.peek()->server, server.address());
}

}  // namespace
}  // namespace kestrune::testing
