// The server menu, the add-server popover with its address check, join
// links and storing a sign-in.
#include "components/rail/rail_overlays.hpp"
#include "components/rail/server_address.hpp"
#include "rail_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Works the rail's menus as a user would, with events on its buttons and fields, and then reads
// the signals and the page. The helpers right_click and open_add open a popup and check that it is
// there; type_and_enter and signin_dialog cover the way from a typed address to the sign-in
// dialog. Join links enter through the account's pending link instead, which the mounted rail
// picks up on the next settle. Storing a sign-in and checking an address are also called directly,
// without going through the page.
class RailMenusTest : public RailScreenTest {
 protected:
  void right_click(std::size_t i) {
    ui::EventData d;
    d.client_x = 80;
    // The half pixel shows that the menu's position is passed on unrounded, as "top: 120.5px".
    d.client_y = 120.5;
    dom_.fire(server_btn(i), ui::EventKind::contextmenu, d);
    ASSERT_TRUE(shows("context-menu"));
  }
  std::vector<std::string> items() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("context-item"))) out.push_back(dom_.text(n));
    return out;
  }
  void open_add() {
    ui::EventData d;
    d.client_y = 300;
    dom_.fire(dom_.get(by_attr("aria-label", "Add server")), ui::EventKind::click, d);
    ASSERT_TRUE(shows("add-server-popover"));
  }
  // Looked up inside the popover, so a text input elsewhere on the page cannot be taken for it.
  ui::NodeId field() { return dom_.get(by_class("text-input"), dom_.get(by_class("add-server-popover"))); }
  void type_and_enter(const std::string& text) {
    dom_.input(field(), text);
    dom_.key_down(field(), "Enter");
  }
  // The address the open sign-in dialog names (its title while the server's
  // own name is not known).
  std::optional<std::string> signin_dialog() {
    const auto d = dom_.find(by_class("auth-modal"));
    if (!d) return std::nullopt;
    return dom_.text(dom_.get(by_class("auth-modal-name"), *d));
  }
};

TEST_F(RailMenusTest, TheMenuSleepsSignsOutAndRemoves) {
  // One entry for each case: "a" is open and connected, "b" is signed out and asleep, "c" is
  // signed in and connected but not open.
  s->server.servers.set({saved_server("a"), saved_server("b", false, true), saved_server("c")});
  s->server.active_server.set("a");
  s->server.conn_statuses.set({{"a", state::ConnStatus::Connected}, {"c", state::ConnStatus::Connected}});
  settle();

  right_click(1);
  EXPECT_EQ(items(), (std::vector<std::string>{"Wake Server", "Remove Server"})) << "signed out: no Log Out";
  EXPECT_EQ(dom_.attr(dom_.get(by_class("context-menu")), "style"), "left: 80px; top: 120.5px;");
  dom_.click(dom_.get(by_text("Wake Server")));
  EXPECT_FALSE(s->server.servers.peek()[1].asleep);
  EXPECT_FALSE(shows("context-menu"));
  // The asleep class goes as soon as the entry's flag is cleared.
  EXPECT_EQ(dom_.attr(server_btn(1), "class"), "server-btn");

  right_click(2);
  EXPECT_EQ(items(), (std::vector<std::string>{"Sleep Server", "Log Out", "Remove Server"}));
  dom_.click(dom_.get(by_text("Log Out")));
  EXPECT_FALSE(s->server.servers.peek()[2].auth) << "signed out";
  EXPECT_EQ(s->server.servers.peek().size(), 3u) << "the entry stays";

  // A pin is planted first so that its removal can be seen. Removing the open server must also
  // clear the active server, its connection status and this pin, or a server added again at the
  // same address would meet leftovers.
  tls::registry()->pins["a"] = "AA";
  right_click(0);
  dom_.click(dom_.get(by_text("Remove Server")));
  EXPECT_EQ(s->server.servers.peek().size(), 2u);
  EXPECT_FALSE(s->server.active_server.peek());
  EXPECT_FALSE(s->server.conn_statuses.peek().contains("a"));
  EXPECT_FALSE(tls::pinned_fingerprint("a")) << "trusted afresh when added again";
  // Three menus have been opened and closed by now, and no video suppression may be left behind.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
}

TEST_F(RailMenusTest, AnAddressIsCheckedBeforeAnythingHappens) {
  open_add();
  // The popover's top is the click's y less 24 px: 300 gives 276. The min() keeps it at least 180
  // px above the window's bottom edge when the click was low.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("add-server-popover")), "style"),
            "top: min(276px, calc(100vh - 180px));");
  type_and_enter("   ");
  EXPECT_TRUE(shows("add-server-popover")) << "blank: nothing happens";
  EXPECT_FALSE(shows("add-server-error"));

  // In order: a scheme, a path, port 0, a port above 65535, a space, a leading hyphen, an empty
  // label and an unclosed bracket. Each must leave the popover open with its error and start
  // nothing.
  for (const std::string bad :
       {"http://evil/x", "host/path", "host:0", "host:99999", "a b", "-x.org", "x..org", "[::1"}) {
    type_and_enter(bad);
    EXPECT_TRUE(shows("add-server-error")) << bad;
    EXPECT_TRUE(shows("add-server-popover")) << bad;
    EXPECT_FALSE(s->account.pending_join_link.peek()) << bad;
    EXPECT_FALSE(signin_dialog()) << bad;
  }
  dom_.input(field(), "chat");
  EXPECT_FALSE(shows("add-server-error")) << "typing clears the error";

  // Surrounding spaces are trimmed before the check, so the dialog names the bare address.
  type_and_enter(" new.example:8443 ");
  EXPECT_FALSE(shows("add-server-popover"));
  EXPECT_EQ(signin_dialog(), "new.example:8443");
  EXPECT_TRUE(s->server.servers.peek().empty()) << "only signing in saves it";
}

TEST_F(RailMenusTest, JoinLinksOpenSignedInServersAndCheckTheirAddress) {
  s->server.servers.set({saved_server("known:3000"), saved_server("out", false)});
  // Starts on the Direct Messages screen, so the link must also leave it to show the server.
  s->dm.hub_open.set(true);
  settle();
  // A signed-in server is opened without a dialog, and the pending link is cleared so it is not
  // followed twice.
  s->account.pending_join_link.set(models::invite_link::JoinLink{"known:3000", "ABC"});
  settle();
  EXPECT_EQ(s->server.active_server.peek(), "known:3000");
  EXPECT_FALSE(s->dm.hub_open.peek());
  EXPECT_FALSE(signin_dialog());
  EXPECT_FALSE(s->account.pending_join_link.peek());

  // A link has no popover in which to show an error, so a bad address is reported through the
  // desktop notice.
  s->account.pending_join_link.set(models::invite_link::JoinLink{"bad host", std::nullopt});
  settle();
  EXPECT_FALSE(signin_dialog());
  EXPECT_TRUE(s->desktop.notice.peek());

  // Saved but signed out: being in the list is not enough to open the server, so the sign-in
  // dialog comes up.
  s->account.pending_join_link.set(models::invite_link::JoinLink{"out", "XYZ"});
  settle();
  EXPECT_EQ(signin_dialog(), "out");
  dom_.click(dom_.get(by_attr("title", "Close"), *dom_.find(by_class("auth-modal"))));
  EXPECT_FALSE(signin_dialog());
}

TEST_F(RailMenusTest, ASignInUpdatesTheEntryInPlaceOrAppendsOne) {
  s->server.servers.set({saved_server("a"), saved_server("b", false, true)});
  settle();
  // Filled by position, so the order must match the fields of RailLocals. The two that hold a
  // value, "b" and "CODE", are the sign-in address and invite; empty ones would let the checks
  // below pass even if signed_in cleared nothing.
  const components::rail::RailLocals local{
      ui::create_signal(std::optional<double>{}),
      ui::create_signal(std::string{}),
      ui::create_signal(std::optional<std::string>{"b"}),
      ui::create_signal(std::optional<std::string>{}),
      ui::create_signal(std::optional<std::string>{"CODE"}),
      ui::create_signal(std::optional<std::tuple<std::string, double, double>>{}),
      ui::create_signal(std::optional<std::pair<std::string, double>>{}),
      ui::create_signal(std::optional<std::string>{}),
      ui::create_signal(std::set<std::string>{})};
  const models::AuthResponse answer{"t2", "u2", "Two", "member"};
  components::rail::signed_in(s, local, "b", answer, false);
  ASSERT_EQ(s->server.servers.peek().size(), 2u);
  EXPECT_EQ(s->server.servers.peek()[1].auth, answer);
  EXPECT_TRUE(s->server.servers.peek()[1].asleep) << "keeps its place and its sleep";
  EXPECT_EQ(s->server.active_server.peek(), "b");
  EXPECT_FALSE(local.signin_address.peek());
  EXPECT_FALSE(local.signin_invite.peek());

  // "c" is not in the list, so it is added at the end and the two earlier entries keep their
  // places.
  components::rail::signed_in(s, local, "c", answer, false);
  ASSERT_EQ(s->server.servers.peek().size(), 3u);
  EXPECT_EQ(s->server.servers.peek()[2].address, "c");
}

TEST(ServerAddress, AcceptsHostAndPortOnly) {
  // Bracketed IPv6 with or without a port, a punycode label and a trailing dot after the host are
  // all accepted.
  for (const char* good : {"localhost", "localhost:3000", "chat.example.org", "10.0.0.7:8443", "[::1]:3000",
                           "[fe80::1]", "xn--bcher-kva.example", "host.:1"})
    EXPECT_EQ(components::rail::address_error(good), std::nullopt) << good;
  // A colon must be followed by a port of digits alone, so "host:" and "host:+80" fail, though
  // many number parsers would take the sign. Labels may not hold an underscore or begin with a
  // hyphen, and nothing but a port may follow a closing bracket.
  for (const char* bad : {"", ":3000", "host:", "host:65536", "host:3000:1", "ho st", "h_st", "host/x",
                          "user@host", "https://host", "[::1]x", "[]", "a.-b", "host:+80"})
    EXPECT_TRUE(components::rail::address_error(bad)) << bad;
}

}  // namespace
}  // namespace kestrune::testing
