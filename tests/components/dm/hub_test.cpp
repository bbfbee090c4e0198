// The Direct Messages screen around the pane: what the main area shows, the
// conversation list and its menu, the key set-up screen and the key banners.

#include "components/dm/key_setup.hpp"
#include "hub_fixture.hpp"
#include "models/dm_local.hpp"
#include "state/dm_file.hpp"

namespace kestrune::testing {
namespace {

using components::dm::char_count;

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
  static models::DmLocal saved() { return state::load_dm_local(); }
};

TEST_F(DmHub, MainAreaChoosesHintSetUpOrHub) {
  s->server.servers.set({entry("a")});
  keys("M");
  mount_main();
  EXPECT_EQ(text_of("welcome-inner"), "Direct MessagesLog into a server to start messaging people.")
      << "signed out wins over a keyring";

  sign_in_two_servers();
  s->dm.keyring.set(std::nullopt);
  s->dm.conflicts.set({"a"});
  settle();
  EXPECT_TRUE(shows("welcome")) << "the set-up screen's unreachable view";
  EXPECT_FALSE(shows("dm-banner"));

  keys("M");
  link_up("a");
  s->dm.link_status.update(
      [](auto& m) { m["b"] = state::LinkStatus::Connected; });  // b holds no record of ours
  s->dm.server_keys.update([](auto& m) { m["b"] = std::nullopt; });
  settle();
  auto banners = dom_.find_all(ui::by_class("dm-banner"));
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_NE(dom_.text(banners[0]).find("has a different DM key for you"), std::string::npos)
      << "conflicts first";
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

  s->dm.typing.set({{{"b", "p2"}, 1}});
  settle();
  EXPECT_EQ(text_of("dm-conv-sub"), "typing…");
  EXPECT_TRUE(cls_of(dom_.get(ui::by_class("dm-conv-avatar-wrap"))).ends_with(" typing"));

  dom_.click(row);
  EXPECT_EQ(s->dm.active.peek(), public_of('P'));
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("dm-conv"))), "dm-conv active");
}

TEST_F(DmHub, CloseConversationHidesItAndClearsOnlyItsOwnPane) {
  keys("M");
  place("a", {dm_peer("p", 'P'), dm_peer("q", 'Q')});
  s->dm.local.update([](auto& l) { l.open = {{"a", "q"}, {"a", "p"}, {"b", "x"}}; });
  s->dm.active.set(public_of('Q'));
  mount_sidebar();
  auto rows = dom_.find_all(ui::by_class("dm-conv"));
  ASSERT_GE(rows.size(), 2u);
  auto p_row =
      *std::ranges::find_if(rows, [&](auto n) { return dom_.text(n).find("name-p") != std::string::npos; });
  EXPECT_TRUE(dom_.fire(p_row, ui::EventKind::contextmenu, ui::EventData{.client_x = 120.5, .client_y = 300})
                  .default_prevented);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("context-menu")), "style"), "left: 120.5px; top: 300px;");
  dom_.click(*button_with("Close Conversation"));

  EXPECT_FALSE(shows("context-menu"));
  EXPECT_EQ(s->dm.local.peek().open, (std::vector<models::DmRoute>{{"a", "q"}, {"b", "x"}}))
      << "others keep their order";
  EXPECT_EQ(saved().closed.at(public_of('P')), "") << "written to dms.json with its last activity";
  EXPECT_EQ(s->dm.active.peek(), public_of('Q')) << "another conversation's pane stays";
  for (auto n : dom_.find_all(ui::by_class("dm-conv-name"))) EXPECT_NE(dom_.text(n), "name-p");
}

TEST(DmKeySetupChars, CountsUnicodeScalarValues) {
  EXPECT_EQ(char_count("abcdefgé"), 8u);
  EXPECT_EQ(char_count("😀😀😀😀😀😀😀"), 7u);
  EXPECT_EQ(char_count("        "), 8u);
}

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
  s->dm.server_keys.set({{"a", models::DmKey{"k1", "bk-1"}}, {"b", models::DmKey{"k2", "bk-2"}}});
  status("a", state::LinkStatus::Connected);
  mount_setup();
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("h2"))), "Unlock your DMs");
  EXPECT_NE(text_of("dm-setup-blurb").find("from Alpha, Beta."), std::string::npos);
  EXPECT_FALSE(dom_.find(ui::by_attr("placeholder", "Confirm passphrase")));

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
