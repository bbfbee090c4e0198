// The Direct Messages screen around the pane: what the main area shows, the
// conversation list and its menu, the key set-up screen and the key banners.

#include <fmt/format.h>

#include "components/dm/key_setup.hpp"
#include "events/route.hpp"
#include "hub_fixture.hpp"
#include "models/dm_local.hpp"
#include "state/dm_file.hpp"

namespace kestrune::testing {
namespace {

using components::dm::char_count;

// The tests write to the shared state `s`, call settle() so the mounted screen redraws, and then
// read the page. After dom_.click or dom_.fire several of them read at once, without settling
// first.
class DmHub : public DmScreen {
 protected:
  void mount_main() {
    dom_.mount(ui::component(components::dm::DmMain, s));
    settle();
  }
  void mount_sidebar() {
    dom_.mount(ui::component(components::dm::DmSidebar, s));
    settle();
  }
  // Reads the stored file back rather than the state in memory, so an expectation on it also shows
  // that the change was written.
  static models::DmLocal saved() { return state::load_dm_local(); }
};

// One mounted main area is taken through its states in order of precedence: signed out, no
// keyring, welcome with banners, open conversation. It is not mounted again on the way, so the
// steps also check that it follows changes of state.
TEST_F(DmHub, MainAreaChoosesHintSetUpOrHub) {
  s->server.servers.set({entry("a")});
  keys("M");
  mount_main();
  EXPECT_EQ(text_of("welcome-inner"), "Direct MessagesLog into a server to start messaging people.")
      << "signed out wins over a keyring";

  sign_in_two_servers();
  s->dm.keyring.set(std::nullopt);
  // The conflict is set while there is no keyring. That gives the main area a reason for a banner,
  // and its absence below shows that the set-up screen comes first.
  s->dm.conflicts.set({"a"});
  settle();
  EXPECT_TRUE(shows("welcome")) << "the set-up screen's unreachable view";
  EXPECT_FALSE(shows("dm-banner"));

  keys("M");
  // Server "a" now holds this device's key but is still listed in conflicts, so it gives the
  // conflict banner. "b" is connected with an empty key record and gives the other one, which
  // makes two in all.
  link_up("a");
  s->dm.link_status.update(
      [](auto& m) { m["b"] = state::LinkStatus::Connected; });  // b holds no record of ours
  s->dm.server_keys.update([](auto& m) { m["b"] = std::nullopt; });
  settle();
  auto banners = dom_.find_all(ui::by_class("dm-banner"));
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_NE(dom_.text(banners[0]).find("has a different DM key for you"), std::string::npos)
      << "conflicts first";
  // The name is wrapped in Unicode isolates (U+2068 and U+2069), which keep a right-to-left name
  // from reordering the sentence around it. A search for the plain name in this sentence would not
  // match.
  EXPECT_NE(dom_.text(banners[1]).find("Your DM key isn't published on \u2068b\u2069"), std::string::npos);
  EXPECT_EQ(text_of("welcome-inner"),
            "Direct MessagesEnd-to-end encrypted — servers only ever see ciphertext.");

  s->dm.active.set("no-such-key");
  settle();
  EXPECT_TRUE(shows("welcome-inner")) << "an open key without a conversation shows the welcome";
  auto c = open_peer();
  s->dm.active.set(c.key);
  settle();
  EXPECT_EQ(text_of("dm-header-name"), "name-p");
}

TEST_F(DmHub, SidebarRowsAndEmptyHint) {
  mount_sidebar();
  EXPECT_FALSE(shows("dm-empty-hint")) << "no keyring: the main area shows the set-up";
  keys("M");
  settle();
  EXPECT_EQ(text_of("dm-empty-hint"), "Right-click someone in a server's member list and choose Send DM.");

  s->dm.server_labels.set({{"a", "Alpha"}, {"b", "Beta"}});
  // Both peers carry the same key, so they form one conversation with two routes and one row that
  // names both servers. The name starts with "ß" because its upper case is two letters, which the
  // avatar shows as "SS".
  s->dm.peers.update([](auto& m) {
    m["a"].push_back(state::DmPeer{"p", "ßen", public_of('P'), false});
    m["b"].push_back(state::DmPeer{"p2", "ßen", public_of('P'), false});
  });
  s->dm.local.update([](auto& l) { l.open = {{"a", "p"}, {"b", "p2"}}; });
  settle();
  auto row = dom_.get(ui::by_class("dm-conv"));
  EXPECT_EQ(dom_.attr(row, "title"), "Shared servers: Alpha, Beta");
  EXPECT_EQ(text_of("dm-conv-sub"), "Alpha, Beta");
  EXPECT_EQ(text_of("dm-conv-avatar"), "SS");
  EXPECT_FALSE(shows("dm-empty-hint"));

  // Typing is recorded per server and user. Only the route on "b" is typing here, yet the merged
  // row shows it in place of the server names.
  s->dm.typing.set({{{"b", "p2"}, 1}});
  settle();
  EXPECT_EQ(text_of("dm-conv-sub"), "typing…");
  EXPECT_TRUE(cls_of(dom_.get(ui::by_class("dm-conv-avatar-wrap"))).ends_with(" typing"));

  dom_.click(row);
  EXPECT_EQ(s->dm.active.peek(), public_of('P'));
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("dm-conv"))), "dm-conv active");
}

// A server renamed while the DM screens show: the conversation list and the
// open conversation's header follow its push, open server or not.
TEST_F(DmHub, TheListAndTheHeaderFollowARenamedServer) {
  keys("M");
  s->dm.server_labels.set({{"a", "Alpha"}, {"b", "Beta"}});
  const auto c = open_peer({{"a", "p"}, {"b", "p2"}});
  s->dm.active.set(c.key);
  mount_sidebar();
  ASSERT_EQ(text_of("dm-conv-sub"), "Alpha, Beta");
  // "b" is renamed before "a", yet the row still lists "a" first, so the order of the names does
  // not depend on which push came last. The JSON doesn't say which server it is about; the address
  // argument does.
  for (const auto& [address, name] : {std::pair{"b", "Beta Two"}, std::pair{"a", "Alpha Two"}}) {
    events::route_text(
        nlohmann::json{{"event", "server_updated"}, {"name", name}, {"has_avatar", false}}.dump(), address,
        s);
    settle();
  }
  EXPECT_EQ(text_of("dm-conv-sub"), "Alpha Two, Beta Two");
  mount_main();
  EXPECT_EQ(text_of("dm-header-servers"), "Alpha Two · Beta Two");
}

TEST_F(DmHub, CloseConversationHidesItAndClearsOnlyItsOwnPane) {
  keys("M");
  place("a", {dm_peer("p", 'P'), dm_peer("q", 'Q')});
  // The route to "x" on "b" has no peer placed for it. It must still be in the open list after the
  // close, which may take out only the routes of the conversation being closed.
  s->dm.local.update([](auto& l) { l.open = {{"a", "q"}, {"a", "p"}, {"b", "x"}}; });
  s->dm.active.set(public_of('Q'));
  mount_sidebar();
  auto rows = dom_.find_all(ui::by_class("dm-conv"));
  ASSERT_GE(rows.size(), 2u);
  // The row is found by its text because the order of the rows is not what this test checks.
  auto p_row =
      *std::ranges::find_if(rows, [&](auto n) { return dom_.text(n).find("name-p") != std::string::npos; });
  // A prevented default means the app's own menu replaces the platform's. The fractional x checks
  // that the style keeps 120.5 as it is while a whole 300 is written without decimals.
  EXPECT_TRUE(dom_.fire(p_row, ui::EventKind::contextmenu, ui::EventData{.client_x = 120.5, .client_y = 300})
                  .default_prevented);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("context-menu")), "style"), "left: 120.5px; top: 300px;");
  dom_.click(*button_with("Close Conversation"));

  EXPECT_FALSE(shows("context-menu"));
  EXPECT_EQ(s->dm.local.peek().open, (std::vector<models::DmRoute>{{"a", "q"}, {"b", "x"}}))
      << "others keep their order";
  // `closed` is keyed by the peer's key while `open` holds routes, so one entry covers the
  // conversation on whichever servers it is shared.
  EXPECT_EQ(saved().closed.at(public_of('P')), "") << "written to dms.json with its last activity";
  EXPECT_EQ(s->dm.active.peek(), public_of('Q')) << "another conversation's pane stays";
  for (auto n : dom_.find_all(ui::by_class("dm-conv-name"))) EXPECT_NE(dom_.text(n), "name-p");
}

// The menu names its conversation by key: what it closes is the
// conversation as it stands at the click, with activity newer than the
// right click and routes added since.
TEST_F(DmHub, CloseConversationClosesItAsItIsAtTheClick) {
  keys("M");
  place("a", {dm_peer("p", 'P')});
  // No route is in the open list yet, so the row on the page comes from the server's conversation
  // entry.
  s->dm.conversation_entries.set({{"a", {models::DmConversationEntry{"p", "2026-01-01T10:00:00Z"}}}});
  mount_sidebar();
  dom_.fire(dom_.get(ui::by_class("dm-conv")), ui::EventKind::contextmenu,
            ui::EventData{.client_x = 10, .client_y = 20});
  ASSERT_TRUE(shows("context-menu"));

  // Both changes happen while the menu is open. A menu that kept a copy from the right click would
  // store January 1 as the closing time and leave the route on "b" open.
  s->dm.conversation_entries.set({{"a", {models::DmConversationEntry{"p", "2026-01-02T10:00:00Z"}}}});
  place("b", {dm_peer("p2", 'P')});
  s->dm.local.update([](auto& l) { l.open = {{"b", "p2"}}; });
  settle();
  ASSERT_TRUE(shows("context-menu"));
  dom_.click(*button_with("Close Conversation"));

  EXPECT_EQ(saved().closed.at(public_of('P')), "2026-01-02T10:00:00Z");
  EXPECT_TRUE(s->dm.local.peek().open.empty()) << "the route added after the right click is closed too";
  EXPECT_FALSE(shows("dm-conv")) << "hidden until newer activity";

  // A menu whose conversation went away shows nothing.
  s->dm.conversation_entries.set({{"a", {models::DmConversationEntry{"p", "2026-01-03T10:00:00Z"}}}});
  // January 3 is later than the stored closing time of January 2, so the conversation is listed
  // again and can be right-clicked.
  settle();
  dom_.fire(dom_.get(ui::by_class("dm-conv")), ui::EventKind::contextmenu, ui::EventData{});
  ASSERT_TRUE(shows("context-menu"));
  // The peer with this key on "b" is still known, but "b" has neither an open route nor a
  // conversation entry for it. Taking the peer off "a" therefore removes the whole conversation,
  // and the open menu has nothing left to name.
  place("a", {});
  settle();
  EXPECT_FALSE(shows("dm-conv"));
  EXPECT_FALSE(shows("context-menu"));
}

// A thousand conversations, each with an avatar: only the rows in and near
// the view are on the page, and scrolling brings the others.
TEST_F(DmHub, ALongConversationListBuildsTheRowsInView) {
  constexpr int kCount = 1000;
  constexpr double kRow = 46;  // a row's pitch in the stylesheet
  keys("M");
  std::vector<state::DmPeer> peers;
  // The numbers are padded to four digits so that text order and number order agree, which lets
  // the test say which row belongs at which scroll position.
  for (int i = 0; i < kCount; ++i)
    peers.push_back(state::DmPeer{fmt::format("p{:04}", i), fmt::format("peer-{:04}", i),
                                  fmt::format("key-{:04}", i), true});
  place("a", peers);
  s->dm.local.update([&](auto& l) {
    for (const auto& p : peers) l.open.push_back({"a", p.user_id});
  });
  mount_sidebar();
  const auto names = [&] { return texts_of("dm-conv-name"); };
  // The bounds are loose on purpose of the check: they tell a windowed list from a full one
  // without fixing how many spare rows are built around the view.
  EXPECT_GT(names().size(), 5u);
  EXPECT_LT(names().size(), 100u) << "every row is built";
  EXPECT_EQ(dom_.find_all(ui::by_tag("img")).size(), names().size())
      << "avatars of the rows on the page only";
  EXPECT_EQ(names().front(), "peer-0000");

  // The event carries the measures itself. An offset of 600 * 46 = 27600 px puts row 600 at the
  // top, and a view of 600 px holds about 13 rows, so row 605 is inside it and row 0 is far
  // outside.
  dom_.fire(dom_.get(ui::by_class("dm-conv-list")), ui::EventKind::scroll,
            {.scroll_top = 600 * kRow, .scroll_height = kCount * kRow, .client_height = 600});
  settle();
  const auto now = names();
  EXPECT_LT(now.size(), 100u);
  EXPECT_NE(std::ranges::find(now, std::string("peer-0605")), now.end());
  EXPECT_EQ(std::ranges::find(now, std::string("peer-0000")), now.end());

  for (auto n : dom_.find_all(ui::by_class("dm-conv")))
    if (dom_.text(n).find("peer-0605") != std::string::npos) dom_.click(n);
  EXPECT_EQ(s->dm.active.peek(), "key-0605");
}

// Seven emoji are 28 bytes in UTF-8 and 14 units in UTF-16, so counting either would let them pass
// a minimum of eight. Blanks count like other characters; nothing is trimmed.
TEST(DmKeySetupChars, CountsUnicodeScalarValues) {
  EXPECT_EQ(char_count("abcdefgé"), 8u);
  EXPECT_EQ(char_count("😀😀😀😀😀😀😀"), 7u);
  EXPECT_EQ(char_count("        "), 8u);
}

// No keyring is set in these tests, which is the state the set-up screen is for. status() can be
// called before or after mounting, since the screen follows the link states.
class DmKeySetupScreen : public DmScreen {
 protected:
  void mount_setup() {
    dom_.mount(ui::component(components::dm::DmKeySetup, s));
    settle();
  }
  void status(const std::string& address, state::LinkStatus st) {
    s->dm.link_status.update([&](auto& m) { m[address] = st; });
    settle();
  }
  ui::NodeId field(const std::string& placeholder) {
    return dom_.get(ui::by_attr("placeholder", placeholder));
  }
};

TEST_F(DmKeySetupScreen, WaitsForAConnectedServer) {
  mount_setup();
  EXPECT_EQ(text_of("welcome-inner"),
            "Can't reach any of your servers right now — DMs will be available once one is back.")
      << "no links yet";
  status("a", state::LinkStatus::Disconnected);
  status("b", state::LinkStatus::Connecting);
  EXPECT_EQ(text_of("welcome-inner"), "Checking your servers…");
  // "a" is still disconnected at this point: one connected server is enough to leave the waiting
  // view.
  status("b", state::LinkStatus::Connected);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Set up encrypted DMs");
}

TEST_F(DmKeySetupScreen, CreateChecksLengthAndConfirmation) {
  status("a", state::LinkStatus::Connected);
  mount_setup();
  struct Case {
    const char* pass;
    const char* confirm;
    const char* error;
  };
  // In the first two cases both fields agree, so only the length can fail: five characters, then
  // seven. The third is long enough and differs only in the case of its last letter, so the
  // comparison must be exact.
  for (const Case& c : {Case{"short", "short", "Use at least 8 characters."},
                        Case{"😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀", "Use at least 8 characters."},
                        Case{"long enough", "long enougH", "The passphrases don't match."}}) {
    dom_.input(field("DM passphrase"), c.pass);
    dom_.input(field("Confirm passphrase"), c.confirm);
    dom_.key_down(field("Confirm passphrase"), "Enter");
    EXPECT_EQ(text_of("error-text"), c.error) << c.pass;
  }
  EXPECT_FALSE(s->dm.keyring.peek());
}

TEST_F(DmKeySetupScreen, UnlockNamesTheBackupsAndForgotLeadsToReplace) {
  s->dm.server_labels.set({{"a", "Alpha"}, {"b", "Beta"}});
  // A key record on the servers while this device has no keyring turns the form from creating a
  // key into unlocking one. Only "a" is connected below, yet the text names the backups of both.
  s->dm.server_keys.set({{"a", models::DmKey{"k1", "bk-1"}}, {"b", models::DmKey{"k2", "bk-2"}}});
  status("a", state::LinkStatus::Connected);
  mount_setup();
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Unlock your DMs");
  EXPECT_NE(text_of("dm-setup-blurb").find("from Alpha, Beta."), std::string::npos);
  EXPECT_FALSE(dom_.find(ui::by_attr("placeholder", "Confirm passphrase")));

  // The typed passphrase has to survive the visit to the replace view, which is read back after
  // "Back".
  dom_.input(field("DM passphrase"), "kept");
  dom_.click(*button_with("Forgot passphrase?"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Start over with a new key");
  EXPECT_TRUE(button_with("Replace key"));
  EXPECT_EQ(cls_of(*button_with("Replace key")), "danger-btn");
  dom_.click(*button_with("Back"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Unlock your DMs");
  EXPECT_EQ(dom_.value(field("DM passphrase")), "kept");
}

}  // namespace
}  // namespace kestrune::testing
