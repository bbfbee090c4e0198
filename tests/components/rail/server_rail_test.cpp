// The server rail: one button per saved server with its dot, tooltip,
// badges and class, the fixed buttons, and what a click opens. Tooltips are
// drawn in the page (no native title) beside the hovered button.
#include <functional>

#include "rail_fixture.hpp"

namespace kestrune::testing {
namespace {

using state::ConnStatus;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;

// Writes the saved servers and their states into the signals, settles so the rail redraws, and
// then reads classes, badges and tooltips from the page. Index i stands for the i-th saved server,
// because the fixture's groups skip the two fixed buttons in front. The helper tip is a complete
// visit: it enters the button, reads the tooltip, compares it with the button's label and leaves
// again. Tests that need the pointer to stay use hover, tooltip and leave themselves, and must
// leave before the next visit.
class RailTest : public RailScreenTest {
 protected:
  ui::NodeId btn(std::size_t i) { return server_btn(i); }
  // What the tooltip says while the pointer rests on server i ("" when none
  // shows); its label names the button for screen readers either way.
  std::string tip(std::size_t i) {
    EXPECT_FALSE(dom_.attr(btn(i), "title")) << "a native tooltip on " << i;
    hover(group(i));
    const std::string text = tooltip();
    // Compared only when a tooltip shows: over a server with people in voice it stays empty while
    // the button keeps its label.
    if (!text.empty()) EXPECT_EQ(dom_.attr(btn(i), "aria-label"), text) << i;
    leave(group(i));
    EXPECT_FALSE(shows("rail-tooltip")) << "still shown after leaving " << i;
    return text;
  }
  // The button's top edge is worked out as client_y less element_y, here 130 - 10 = 120, so the
  // same button can be entered at any height.
  void hover(ui::NodeId node, double client_y = 130, double element_y = 10) {
    dom_.fire(node, ui::EventKind::mouseenter, {.client_y = client_y, .element_y = element_y});
  }
  void leave(ui::NodeId node) { dom_.fire(node, ui::EventKind::mouseleave, {}); }
  // The tooltip's lines, joined by line breaks; "" without one.
  std::string tooltip() {
    const auto box = dom_.find(by_class("rail-tooltip"));
    if (!box) return "";
    std::string text;
    // Each line is an element of its own; reading the whole box at once would run the lines
    // together.
    for (auto line : dom_.child_elements(*box)) text += (text.empty() ? "" : "\n") + dom_.text(line);
    return text;
  }
  std::string dot(std::size_t i) { return cls_of(dom_.get(by_class("server-status-dot"), group(i))); }
};

TEST_F(RailTest, WithoutServersOnlyTheFixedButtons) {
  const auto scroll = dom_.get(by_class("rail-scroll"));
  const auto kids = dom_.child_elements(scroll);
  // The first two children wrap their button, while the last one is the button itself, so its
  // label is read without a further lookup.
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(dom_.attr(dom_.get(by_tag("button"), kids[0]), "aria-label"), "Direct Messages");
  EXPECT_TRUE(dom_.attr(dom_.get(by_class("server-btn-avatar"), kids[0]), "src")
                  ->starts_with("data:image/png;base64,"));
  EXPECT_EQ(dom_.attr(dom_.get(by_tag("button"), kids[1]), "aria-label"), "File transfers");
  EXPECT_TRUE(dom_.has_class(kids[2], "rail-separator"));
  EXPECT_EQ(dom_.attr(kids[3], "aria-label"), "Add server");
}

TEST_F(RailTest, EachConnectionStateHasItsDotAndTooltip) {
  {
    // The block gives up the registry handle before settle draws the rail, whose tooltips show the
    // same marks and pins.
    auto r = tls::registry();
    r->plain_http.insert("plain:3000");
    r->pins["pinned"] = "AA:BB";
  }
  // One server for each state. The two "dm-" entries get no connection status below, so what they
  // show can come only from the direct message link.
  s->server.servers.set({saved_server("plain:3000"), saved_server("pinned"),
                         saved_server("asleep", true, true), saved_server("c"), saved_server("f"),
                         saved_server("r"), saved_server("dm-up"), saved_server("dm-none")});
  s->server.conn_statuses.set({{"plain:3000", ConnStatus::Connected},
                               {"pinned", ConnStatus::Connected},
                               {"c", ConnStatus::Connecting},
                               {"f", ConnStatus::Failed},
                               {"r", ConnStatus::Reconnecting}});
  // The tooltip shows the last ping of the history, 42 and not 80.
  s->server.ping_history.set({{"plain:3000", {80, 42}}});
  // Without a connection status, a connected link counts as connected, while an unsupported one
  // leaves a plain dot and a tooltip of the address alone.
  s->dm.link_status.set(
      {{"dm-up", state::LinkStatus::Connected}, {"dm-none", state::LinkStatus::Unsupported}});
  settle();

  struct Want {
    std::string tip, dot;
  };
  const std::vector<Want> want{
      {"plain:3000\nConnected · 42 ms ping · ⚠ not encrypted (the server needs updating)",
       "server-status-dot connected"},
      {"pinned\nConnected\nCertificate: AA:BB", "server-status-dot connected"},
      {"asleep\nSleeping", "server-status-dot"},
      {"c\nConnecting…", "server-status-dot connecting"},
      {"f\nOffline", "server-status-dot failed"},
      {"r\nReconnecting…", "server-status-dot reconnecting"},
      {"dm-up\nConnected", "server-status-dot connected"},
      {"dm-none", "server-status-dot"},
  };
  // Stops here if the counts differ, since the loop uses one index for both lists.
  ASSERT_EQ(groups().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(tip(i), want[i].tip) << i;
    EXPECT_EQ(dot(i), want[i].dot) << i;
  }
  EXPECT_EQ(cls_of(btn(2)), "server-btn asleep");
  // Open and connected, the sleeping server looks like any other.
  s->server.active_server.set("asleep");
  // The entry's asleep flag is still set; being open and connected takes precedence over it in
  // both the class and the tooltip.
  s->server.conn_statuses.update([](auto& m) { m["asleep"] = ConnStatus::Connected; });
  settle();
  EXPECT_EQ(cls_of(btn(2)), "server-btn active");
  EXPECT_EQ(tip(2), "asleep\nConnected");
}

TEST_F(RailTest, TheTooltipStandsBesideTheHoveredButtonAndKeepsUpWithIt) {
  s->server.servers.set({saved_server("a"), saved_server("b")});
  s->server.conn_statuses.set({{"a", ConnStatus::Connected}});
  settle();
  // Centred on the 48-pixel button whose top is 120 px down the window.
  hover(group(0), 130, 10);
  const auto box = dom_.get(by_class("rail-tooltip"));
  EXPECT_EQ(dom_.attr(box, "style"), "top: 144px;");
  EXPECT_EQ(dom_.attr(box, "role"), "tooltip");
  EXPECT_EQ(tooltip(), "a\nConnected");
  // A ping or a lost connection while the pointer rests shows at once.
  s->server.ping_history.set({{"a", {42}}});
  settle();
  // No new hover was fired: the open tooltip follows the signals by itself.
  EXPECT_EQ(tooltip(), "a\nConnected · 42 ms ping");
  s->server.conn_statuses.set({{"a", ConnStatus::Reconnecting}});
  settle();
  EXPECT_EQ(tooltip(), "a\nReconnecting…");
  // Moving to the next server moves the one tooltip.
  leave(group(0));
  // The old button is left before the new one is entered, the order in which a real pointer
  // reports it.
  hover(group(1), 190, 12);
  EXPECT_EQ(tooltip(), "b");
  EXPECT_EQ(dom_.find_all(by_class("rail-tooltip")).size(), 1u);
  // 190 - 12 puts this button's top at 178, and half of its 48 pixels makes 202.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("rail-tooltip")), "style"), "top: 202px;");

  // What puts it away while the pointer may still be there.
  struct Case {
    std::string name;
    // Run while the pointer still rests on the button, that is, before any mouseleave.
    std::function<void()> act;
  };
  const std::vector<Case> cases{
      {"click", [&] { dom_.click(btn(1)); }},
      {"right click", [&] { dom_.fire(btn(1), ui::EventKind::contextmenu, {}); }},
      {"window resized (maximised)", [&] { dom_.fire(ui::kWindowNode, ui::EventKind::resize, {}); }},
      {"window left", [&] { dom_.fire(ui::kWindowNode, ui::EventKind::blur, {}); }},
      {"rail scrolled", [&] { dom_.fire(dom_.get(by_class("rail-scroll")), ui::EventKind::scroll, {}); }},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh hover, as the one before has put the tooltip away. The click has
    // also opened server "b" and the right click asked for a menu; the tooltip must still come
    // back after either.
    hover(group(1));
    ASSERT_TRUE(shows("rail-tooltip")) << c.name;
    c.act();
    EXPECT_FALSE(shows("rail-tooltip")) << c.name;
    // Ends the visit, so the next round enters the button anew.
    leave(group(1));
  }
}

TEST_F(RailTest, TheFixedButtonsNameThemselvesInTheTooltip) {
  for (const std::string label : {"Direct Messages", "File transfers", "Add server"}) {
    const auto button = dom_.get(by_attr("aria-label", label));
    // A native title would bring up a second tooltip over the page's own.
    EXPECT_FALSE(dom_.attr(button, "title")) << label;
    hover(button);
    EXPECT_EQ(tooltip(), label);
    leave(button);
    EXPECT_EQ(tooltip(), "") << label;
  }
  // The add-server popover opens where the tooltip stood: the tooltip goes.
  const auto add = dom_.get(by_attr("aria-label", "Add server"));
  hover(add);
  dom_.click(add);
  EXPECT_TRUE(shows("add-server-popover"));
  EXPECT_FALSE(shows("rail-tooltip"));
}

TEST_F(RailTest, BadgesSkipTheOpenServerAndTheVoiceBadgeMakesRoom) {
  s->server.servers.set(
      {saved_server("open"), saved_server("mentions"), saved_server("unread"), saved_server("quiet")});
  s->server.active_server.set("open");
  // Each record holds a set of ids and a number. A number above 0 becomes the mention badge, 3 for
  // "mentions"; with 0 and a non-empty set, "unread" gets the plain unread badge. "open" has 5 but
  // shows neither, being the open server.
  s->server.server_unread.set(
      {{"open", {{"c1"}, 5}}, {"mentions", {{"c1", "c2"}, 3}}, {"unread", {{"c9"}, 0}}});
  voice_in("mentions");
  // "quiet" has voice but no mentions, so its voice badge keeps the usual place, while that of
  // "mentions" moves left to make room for the number.
  voice_in("quiet");
  settle();
  EXPECT_FALSE(dom_.find(by_class("rail-mention-badge"), group(0)));
  EXPECT_FALSE(dom_.find(by_class("rail-unread-badge"), group(0)));
  EXPECT_EQ(dom_.text(dom_.get(by_class("rail-mention-badge"), group(1))), "3");
  EXPECT_FALSE(dom_.find(by_class("rail-unread-badge"), group(1)));
  EXPECT_EQ(cls_of(dom_.get(by_class("rail-voice-badge"), group(1))), "rail-voice-badge left");
  EXPECT_EQ(tip(1), "") << "the voice card takes the tooltip's place";
  EXPECT_TRUE(dom_.find(by_class("rail-unread-badge"), group(2)));
  EXPECT_EQ(cls_of(dom_.get(by_class("rail-voice-badge"), group(3))), "rail-voice-badge");
  EXPECT_EQ(cls_of(btn(0)), "server-btn active");

  // The Direct Messages screen: no server is active, the open one still has no badge.
  s->dm.hub_open.set(true);
  settle();
  EXPECT_EQ(cls_of(btn(0)), "server-btn");
  EXPECT_FALSE(dom_.find(by_class("rail-mention-badge"), group(0)));
  EXPECT_EQ(cls_of(dom_.get(by_attr("aria-label", "Direct Messages"))), "server-btn dm-hub-btn active");
}

// Presence pushes rewrite the activity records of a busy server many times
// a second; the rail shows none of it, so only a change of who is in voice
// renders it again.
TEST_F(RailTest, PresenceChurnRendersTheRailOnlyWhenVoiceChanges) {
  s->server.servers.set({saved_server("busy"), saved_server("quiet")});
  voice_in("quiet");
  settle();
  // Even i sets a status and odd i erases the one with the same number: 4 sets m2 to "online", 5
  // erases it, and 6 sets m3 to "away".
  const auto presence = [&](const std::string& address, int i) {
    s->server.server_activity.update([&](auto& all) {
      // The first write for "busy" also creates its activity record, which must not cause a render
      // either.
      auto& statuses = all[address].statuses;
      if (i % 2)
        statuses.erase("m" + std::to_string(i / 2));
      else
        statuses["m" + std::to_string(i / 2)] = i % 4 ? "away" : "online";
    });
  };
  // Taken after the first settle, so the renders of the setup are not counted.
  const std::size_t before = dom_.renderer().stats().renders;
  for (int i = 0; i < 50; ++i) {
    // Every third write goes to "quiet", whose voice badge has to survive the churn.
    presence(i % 3 ? "busy" : "quiet", i);
    // Settling after each write gives each one its own chance to render; a single settle at the
    // end could hide renders by merging them.
    settle();
  }
  EXPECT_EQ(dom_.renderer().stats().renders, before);
  EXPECT_FALSE(dom_.find(by_class("rail-voice-badge"), group(0)));
  EXPECT_TRUE(dom_.find(by_class("rail-voice-badge"), group(1)));

  // Replaces the whole record of "busy", statuses included; the person now in voice is what makes
  // the rail render.
  voice_in("busy", {"m1"});
  settle();
  EXPECT_GT(dom_.renderer().stats().renders, before);
  EXPECT_TRUE(dom_.find(by_class("rail-voice-badge"), group(0)));
  // The channel itself stays and only its people go, so the badge depends on who is in voice and
  // not on the channel being there.
  s->server.server_activity.update([](auto& all) { all["quiet"].in_voice.clear(); });
  settle();
  EXPECT_FALSE(dom_.find(by_class("rail-voice-badge"), group(1)));
}

TEST_F(RailTest, TheTransfersBadgeCountsRunningRows) {
  auto row = [](transfer::State st) {
    transfer::Transfer t;
    t.status = transfer::Status::of(st);
    return t;
  };
  // Offered and active rows count and the finished one does not, which gives 2.
  s->transfers.rows.set(
      {row(transfer::State::Offered), row(transfer::State::Done), row(transfer::State::Active)});
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("transfers-badge"))), "2");
  // Neither a finished nor an interrupted row counts, and a count of zero removes the badge
  // instead of showing "0".
  s->transfers.rows.set({row(transfer::State::Done), row(transfer::State::Interrupted)});
  settle();
  EXPECT_FALSE(shows("transfers-badge"));
}

TEST_F(RailTest, AClickOpensASignedInServerAndTheFixedButtonsOpenTheirScreens) {
  s->server.servers.set({saved_server("a"), saved_server("b")});
  s->dm.hub_open.set(true);
  settle();
  // Opening a server has to close the Direct Messages screen too, or that would stay in front of
  // it.
  dom_.click(btn(1));
  EXPECT_EQ(s->server.active_server.peek(), "b");
  EXPECT_FALSE(s->dm.hub_open.peek());
  EXPECT_EQ(dom_.text(btn(1)), "B");
  dom_.click(dom_.get(by_attr("aria-label", "Direct Messages")));
  EXPECT_TRUE(s->dm.hub_open.peek());
  dom_.click(dom_.get(by_attr("aria-label", "File transfers")));
  EXPECT_TRUE(s->transfers.panel_open.peek());
  // The default is prevented so that the web view's own context menu does not open along with the
  // rail's.
  EXPECT_TRUE(dom_.fire(btn(0), ui::EventKind::contextmenu, {}).default_prevented);
}

TEST_F(RailTest, APictureThatFailsToLoadGivesWayToTheInitialUntilANewVersion) {
  s->server.servers.set({saved_server("chat.example.org")});
  // No version is set yet, so the picture's address ends in v=0.
  s->server.server_has_avatar.set({{"chat.example.org", true}});
  settle();
  const auto picture = dom_.get(by_class("server-btn-avatar"), group(0));
  EXPECT_TRUE(dom_.attr(picture, "src")->ends_with("/api/v1/settings/avatar?v=0"));
  // The failed picture is replaced by the initial, "O" from the last piece of chat.example.org.
  dom_.fire(picture, ui::EventKind::error, {});
  settle();
  EXPECT_FALSE(dom_.find(by_class("server-btn-avatar"), group(0)));
  EXPECT_EQ(dom_.text(btn(0)), "O");
  // The failure applies to the version that failed: version 2 has a new address and is tried
  // again.
  s->server.server_avatar_versions.set({{"chat.example.org", 2}});
  settle();
  EXPECT_TRUE(dom_.attr(dom_.get(by_class("server-btn-avatar"), group(0)), "src")->ends_with("?v=2"));
}

TEST(ServerInitial, IsTheFirstLetterOfTheLastHostPiece) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"localhost", "L"}, {"localhost:3000", "L"},    {"chat.example.org", "O"},
      {"10.0.0.7", "7"},  {"192.168.1.20:3000", "2"}, {"host.", "S"},
      {"", "S"},          {"straße.ßig", "SS"}};
  for (const auto& [address, want] : cases)
    EXPECT_EQ(components::rail::server_initial(address), want) << address;
}

}  // namespace
}  // namespace kestrune::testing
