// The member list: sections, their order and sort, grouping by top role,
// the rows' presence, typing, badges and initials, and what clicks open.
#include "components/members/users_panel.hpp"
#include "events/route.hpp"
#include "support/screen_fixture.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kestrune::testing {
namespace {

using ui::by_attr;
using ui::by_class;
using ui::by_tag;

models::OnlineUser user(std::string id, std::string name, bool online = true, std::string role = "member",
                        std::vector<std::string> role_ids = {}) {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(name);
  u.online = online;
  u.role = std::move(role);
  u.role_ids = std::move(role_ids);
  u.status = "online";
  return u;
}

models::Role role(std::string id, std::string name, std::int64_t position, std::string color = "#abc") {
  return models::Role{std::move(id), std::move(name), std::move(color), position, {}};
}

// What the panel shows, for the fixtures below.
class MemberListPage : public ScreenTest {
 protected:
  // The rows on the page, in order: each section header as "# label — count",
  // each member row as its name.
  std::vector<std::string> layout() {
    std::vector<std::string> out;
    const ui::Query header_or_member{[](const ui::HeadlessDom& d, ui::NodeId n) {
                                       return d.has_class(n, "users-section-label") ||
                                              d.has_class(n, "user-entry");
                                     },
                                     "a section header or a member row"};
    for (auto n : dom_.find_all(header_or_member, dom_.get(by_class("users-list")))) {
      if (dom_.has_class(n, "users-section-label"))
        out.push_back("# " + dom_.text(n));
      else
        out.push_back(dom_.text(dom_.get(by_class("user-entry-name"), n)));
    }
    return out;
  }
  [[nodiscard]] std::optional<ui::NodeId> find_row(const std::string& name) const {
    for (auto n : dom_.find_all(by_class("user-entry")))
      if (dom_.text(dom_.get(by_class("user-entry-name"), n)) == name) return n;
    return std::nullopt;
  }
  ui::NodeId row(const std::string& name) {
    if (auto n = find_row(name)) return *n;
    throw std::runtime_error("no row " + name);
  }
  std::string title_text() { return dom_.text(dom_.get(by_class("users-panel-title"))); }
};

class MemberListTest : public MemberListPage {
 protected:
  void SetUp() override { mount(ui::component(components::members::UsersPanel, s)); }
};

TEST_F(MemberListTest, SectionsByPresenceAndAdminRoleSortedByBytes) {
  EXPECT_EQ(title_text(), "Members — 0/0");
  EXPECT_TRUE(shows("skeleton-list")) << "not loaded yet";
  EXPECT_EQ(dom_.find_all(by_class("skeleton-row")).size(), 8u);
  s->server.server_data_loaded.set(true);
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("empty-hint"))), "No members");

  s->members.online_users.set({user("1", "bob"), user("2", "Alice"), user("3", "alice"), user("4", "Bob"),
                               user("5", "root", true, "admin"), user("6", "Zed", false, "admin"),
                               user("7", "Capital", true, "Admin"), user("8", "adam", false)});
  settle();
  EXPECT_EQ(title_text(), "Members — 6/8");
  EXPECT_EQ(layout(), (std::vector<std::string>{"# Admin — 1", "root", "# Online — 5", "Alice", "Bob",
                                                "Capital", "alice", "bob", "# Offline — 2", "Zed", "adam"}));
  EXPECT_FALSE(shows("empty-hint"));
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("offline-label")), "users-section-label"));
  EXPECT_EQ(cls_of(row("Zed")), "user-entry offline");

  // A rename sorts again; a member coming online keeps the others' order.
  s->members.online_users.update([](std::vector<models::OnlineUser>& all) {
    all[0].username = "Aaron";
    all[7].online = true;
  });
  settle();
  EXPECT_EQ(layout(), (std::vector<std::string>{"# Admin — 1", "root", "# Online — 6", "Aaron", "Alice",
                                                "Bob", "Capital", "adam", "alice", "# Offline — 1", "Zed"}));
}

TEST_F(MemberListTest, GroupingSplitsOnlineMembersByTopRole) {
  s->members.roles.set(
      {role("b", "Builders", 5, "#00ff00"), role("a", "Alphas", 1, "#ff0000"), role("c", "Cats", 5)});
  s->members.online_users.set(
      {user("1", "both", true, "member", {"b", "a"}), user("2", "bee", true, "member", {"b"}),
       user("3", "ghost", true, "member", {"deleted"}), user("4", "plain"),
       user("5", "cat", true, "member", {"c"}), user("6", "Bee", true, "member", {"b"}),
       user("7", "off", false, "member", {"a"})});
  s->prefs.group_members_by_role.set(true);
  settle();
  EXPECT_EQ(layout(),
            (std::vector<std::string>{"# \u2068Alphas\u2069 — 1", "both", "# \u2068Builders\u2069 — 2", "Bee",
                                      "bee", "# \u2068Cats\u2069 — 1", "cat", "# Online — 2", "ghost",
                                      "plain", "# Offline — 1", "off"}));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("users-section-label")), "style"), "color: #ff0000;");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("user-entry-name"), row("bee")), "style"), "color: #00ff00;");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("user-entry-name"), row("plain")), "style"), "");

  const auto toggle = dom_.get(by_attr("title", "Grouping members by role — click to show one flat list"));
  EXPECT_EQ(cls_of(toggle), "icon-toggle-btn active");
  dom_.click(toggle);
  EXPECT_FALSE(s->prefs.group_members_by_role.peek());
  EXPECT_EQ(layout()[0], "# Online — 6");
  EXPECT_TRUE(dom_.find(by_attr("title", "Group members by role")));

  // Of two roles at one position, the one whose first member comes first in
  // the server's order leads, whatever the names.
  s->members.roles.set({role("x", "Xs", 5), role("y", "Ys", 5)});
  s->members.online_users.set(
      {user("1", "zed", true, "member", {"y"}), user("2", "amy", true, "member", {"x"})});
  s->prefs.group_members_by_role.set(true);
  settle();
  EXPECT_EQ(layout(),
            (std::vector<std::string>{"# \u2068Ys\u2069 — 1", "zed", "# \u2068Xs\u2069 — 1", "amy"}));
}

// A name holding U+202E reads as its owner wrote it, in an element of its
// own that is isolated; a role's name heading a count is isolated with its
// controls written out, so the count stays on its side.
TEST_F(MemberListTest, OutsideNamesCannotReorderWhatStandsBesideThem) {
  const std::string spoof = "Mal\u202Elory";
  auto member = user("1", spoof, true, "member", {"r"});
  member.status_text = spoof;
  s->members.roles.set({role("r", spoof, 1)});
  s->members.online_users.set({member});
  s->prefs.group_members_by_role.set(true);
  settle();
  for (const char* place : {"user-entry-name", "user-entry-status-text"}) {
    const auto node = dom_.get(by_class(place));
    EXPECT_EQ(dom_.text(node), spoof) << place;
    EXPECT_EQ(dom_.attr(node, "dir"), "auto") << place;
  }
  EXPECT_EQ(dom_.text(dom_.get(by_class("users-section-label"))), "\u2068Mal[U+202E]lory\u2069 — 1");
}

TEST_F(MemberListTest, RowsShowPresenceTypingMobileBadgesAndInitials) {
  auto away = user("1", "ßeta");
  away.status = "away";
  away.mobile = true;
  away.status_text = "lunch";
  auto phone = user("2", "phone");
  phone.mobile = true;
  phone.status = "busy";
  phone.status_text = "";
  auto gone = user("3", "", false, "admin");
  gone.mobile = true;
  gone.status_text = "hidden";
  s->members.online_users.set({away, phone, gone});
  s->chat.typing_users.set({{"some-other-channel", {{"1", 0}}}});
  settle();

  const auto wrap = [&](ui::NodeId r) { return dom_.get(by_class("user-entry-avatar-wrap"), r); };
  EXPECT_EQ(cls_of(wrap(row("ßeta"))), "user-entry-avatar-wrap status-glow away typing");
  EXPECT_EQ(dom_.attr(wrap(row("ßeta")), "title"), "Typing…");
  EXPECT_FALSE(dom_.find(by_class("status-mobile"), row("ßeta"))) << "typing hides the phone";
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-entry-avatar"), row("ßeta"))), "SS");
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-entry-status-text"), row("ßeta"))), "lunch");

  EXPECT_EQ(cls_of(dom_.get(by_class("status-mobile"), row("phone"))), "status-mobile busy");
  EXPECT_TRUE(dom_.find(by_class("user-entry-status-text"), row("phone")))
      << "an empty status text still shows";

  const auto offline = row("");
  EXPECT_EQ(cls_of(wrap(offline)), "user-entry-avatar-wrap status-glow offline");
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-entry-avatar"), offline)), "?");
  EXPECT_EQ(cls_of(dom_.get(by_class("user-entry-avatar"), offline)), "user-entry-avatar offline");
  EXPECT_TRUE(dom_.find(by_class("admin-role"), offline));
  EXPECT_FALSE(dom_.find(by_class("status-mobile"), offline));
  EXPECT_FALSE(dom_.find(by_class("user-entry-status-text"), offline));
}

TEST_F(MemberListTest, ClicksOpenTheProfileAndTheMenuAndCollapsingHidesTheMenu) {
  s->members.online_users.set({user("1", "ann")});
  settle();
  ui::EventData at;
  at.client_x = 300;
  at.client_y = 120.5;
  dom_.fire(row("ann"), ui::EventKind::click, at);
  EXPECT_EQ(s->overlays.profile_popover.peek(), (state::ProfilePopover{"1", 300, 120.5, true}));

  EXPECT_TRUE(dom_.fire(row("ann"), ui::EventKind::contextmenu, at).default_prevented);
  ASSERT_TRUE(shows("context-menu"));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("context-menu")), "style"),
            "right: calc(100vw - 300px); top: 120.5px;");

  dom_.click(dom_.get(by_attr("title", "Hide members")));
  EXPECT_TRUE(s->prefs.users_panel_collapsed.peek());
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_FALSE(shows("users-list"));
  dom_.click(dom_.get(by_attr("title", "Show members")));
  EXPECT_TRUE(shows("context-menu")) << "the member is still listed";
  s->members.online_users.set({});
  settle();
  EXPECT_FALSE(shows("context-menu"));
}

// The panel's first frame builds the rows that fill its list in the window
// it is drawn in (under 84 px of title bar and header, 40 px a row): none
// beyond a short window's list, none short of a tall one's.
TEST_F(MemberListPage, TheFirstFrameHoldsTheRowsThatFillTheWindowsList) {
  struct Case {
    ui::WindowMetrics window;
    float zoom;
    double list;
  };
  std::vector<models::OnlineUser> members;
  for (int i = 0; i < 100; ++i)
    members.push_back(user(fmt::format("m{}", i), fmt::format("member-{:03}", i)));
  s->server.active_server.set(std::string("chat.example"));
  s->server.server_data_loaded.set(true);
  s->members.online_users.set(members);
  for (const Case& c : {Case{{900, 650, 1}, 1.0f, 566}, Case{{1600, 1400, 1}, 1.0f, 1316},
                        Case{{1800, 1300, 2}, 1.0f, 566}, Case{{900, 650, 1}, 1.25f, 436}}) {
    SCOPED_TRACE(::testing::Message() << c.window.width << "x" << c.window.height << " at " << c.zoom);
    window_.metrics = c.window;
    s->prefs.ui_zoom.set(c.zoom);
    mount(ui::component(components::members::UsersPanel, s));
    const auto rows = static_cast<double>(layout().size());
    EXPECT_GE(rows * 40, c.list) << "rows short of the list's height";
    EXPECT_LT((rows - 1) * 40, c.list) << "rows beyond the list's height";
    dom_.renderer().unmount();
  }
}

// A server of real size: 10 online admins, 9,990 other online members and
// 10,000 offline ones, every one with an avatar. Names sort as they are made,
// so the list's rows are: "Admin — 10" at 0, the admins, "Online — 9990" at
// 11, the online members from 12, "Offline — 10000" at 10002, the offline
// members from 10003.
class MemberListLarge : public MemberListPage {
 protected:
  static constexpr int kAdmins = 10, kOnline = 9990, kOffline = 10000;
  static constexpr int kRows = 3 + kAdmins + kOnline + kOffline;
  static constexpr double kRow = 40;  // a member row's pitch in the stylesheet
  void SetUp() override {
    std::vector<models::OnlineUser> all;
    all.reserve(kAdmins + kOnline + kOffline);
    // The server's order is not the list's.
    for (int i = kOffline; i-- > 0;)
      all.push_back(user(fmt::format("o{}", i), fmt::format("off-{:05}", i), false));
    for (int i = 0; i < kOnline; ++i)
      all.push_back(user(fmt::format("m{}", i), fmt::format("member-{:05}", i)));
    for (int i = 0; i < kAdmins; ++i)
      all.push_back(user(fmt::format("a{}", i), fmt::format("admin-{:02}", i), true, "admin"));
    for (auto& u : all) u.has_avatar = true;
    s->server.active_server.set(std::string("chat.example"));
    s->server.server_data_loaded.set(true);
    s->members.online_users.set(std::move(all));
    mount(ui::component(components::members::UsersPanel, s));
  }
  // The page's report of the list scrolled to `index` (the scroll bar dragged there).
  void scroll_to_row(int index) {
    dom_.fire(dom_.get(by_class("users-list")), ui::EventKind::scroll,
              {.scroll_top = index * kRow, .scroll_height = kRows * kRow, .client_height = 600});
    settle();
  }
  [[nodiscard]] std::size_t built() const { return dom_.find_all(by_class("user-entry")).size(); }
  [[nodiscard]] std::size_t images() const { return dom_.find_all(by_tag("img")).size(); }
  [[nodiscard]] std::vector<std::string> headers() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("users-section-label"))) out.push_back(dom_.text(n));
    return out;
  }
};

// Only the rows in and near the view are on the page, so only their avatars
// are asked for; the header counts every member, and scrolling brings the
// other sections with their headers, counts and avatars.
TEST_F(MemberListLarge, BuildsTheRowsInViewAndTheirAvatarsOnly) {
  EXPECT_EQ(title_text(), "Members — 10000/20000");
  EXPECT_GT(built(), 10u);
  EXPECT_LT(built(), 100u) << "every member row is built";
  EXPECT_EQ(images(), built()) << "an avatar for each row on the page, none for the rest";
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9990"}));
  EXPECT_TRUE(find_row("admin-00"));
  EXPECT_TRUE(find_row("member-00000"));
  EXPECT_FALSE(find_row("off-00000"));
  EXPECT_FALSE(shows("empty-hint"));

  scroll_to_row(10002);
  EXPECT_LT(built(), 100u);
  EXPECT_EQ(images(), built());
  EXPECT_FALSE(find_row("admin-00")) << "rows scrolled away leave the page";
  EXPECT_EQ(headers(), (std::vector<std::string>{"Offline — 10000"}));
  const auto layout_now = layout();
  const auto offline_at = std::ranges::find(layout_now, std::string("# Offline — 10000"));
  ASSERT_NE(offline_at, layout_now.end());
  ASSERT_GE(layout_now.end() - offline_at, 3);
  EXPECT_EQ(offline_at[-1], "member-09989") << "the last online member right above";
  EXPECT_EQ(offline_at[1], "off-00000");
  EXPECT_EQ(offline_at[2], "off-00001");
  const auto avatar = dom_.attr(dom_.get(by_tag("img"), row("off-00000")), "src").value_or("");
  EXPECT_NE(avatar.find("/api/v1/users/o0/avatar"), std::string::npos) << avatar;

  scroll_to_row(kRows - 1);
  EXPECT_TRUE(find_row("off-09999"));
  EXPECT_LT(built(), 100u);
}

// Presence churn on a long list: a push about one member edits that
// member's row alone, or moves it; neither walks the list.
TEST_F(MemberListLarge, APushAboutOneMemberEditsItsRowAndWalksNoList) {
  const auto push = [&](const std::string& frame) {
    events::route_text(frame, "chat.example", s);
    settle();
  };
  push(R"({"event":"user_presence_updated","user_id":"m1","status":"online"})");
  const auto walked = state::walks::rows();
  dom_.reset_edit_count();
  push(R"({"event":"user_presence_updated","user_id":"m3","status":"away"})");
  EXPECT_EQ(cls_of(dom_.get(by_class("user-entry-avatar-wrap"), row("member-00003"))),
            "user-entry-avatar-wrap status-glow away");
  EXPECT_LE(dom_.edit_count(), 2u) << "a status change edits its row's glow";

  // Online now: filed last among the online members, counted in the header.
  dom_.reset_edit_count();
  push(R"({"event":"user_online","user_id":"o5","username":"off-00005","role":"member"})");
  EXPECT_EQ(title_text(), "Members — 10001/20000");
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9991"}));
  EXPECT_LE(dom_.edit_count(), 8u) << "the counts and the spacers";
  EXPECT_EQ(state::walks::rows() - walked, 0u) << "rows walked";

  scroll_to_row(10002);
  const auto layout_now = layout();
  const auto offline_at = std::ranges::find(layout_now, std::string("# Offline — 9999"));
  ASSERT_NE(offline_at, layout_now.end());
  ASSERT_GE(offline_at - layout_now.begin(), 2);
  EXPECT_EQ(offline_at[-1], "off-00005");
  EXPECT_EQ(offline_at[1], "off-00000");
}

// Presence churn: members moving between the sections show in the counts at
// most twice a second, the first change at once and the latest when the half
// second is over; the rows themselves move at once.
TEST_F(MemberListLarge, CountsOfMembersMovingBetweenSectionsShowAtMostTwiceASecond) {
  const auto push = [&](const std::string& frame) {
    events::route_text(frame, "chat.example", s);
    settle();
  };
  const auto online = [&](int i) {
    push(fmt::format(R"({{"event":"user_online","user_id":"o{}","username":"off-{:05}","role":"member"}})", i,
                     i));
  };
  online(1);
  EXPECT_EQ(title_text(), "Members — 10001/20000") << "the first change shows at once";
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9991"}));
  dom_.reset_edit_count();
  for (int i = 2; i <= 9; ++i) online(i);
  EXPECT_EQ(title_text(), "Members — 10001/20000") << "held within the half second";
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9991"}));
  EXPECT_EQ(dom_.edit_count(), 0u) << "members filed below the view edit nothing while the counts wait";
  clock_->advance(std::chrono::milliseconds(499));
  settle();
  EXPECT_EQ(title_text(), "Members — 10001/20000");
  clock_->advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(title_text(), "Members — 10009/20000") << "the latest counts when the half second is over";
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9999"}));

  // A member leaving the list changes the total: at once.
  push(R"({"event":"user_deleted","user_id":"o20"})");
  EXPECT_EQ(title_text(), "Members — 10009/19999");
}

// Members coming online move between the sections and the counts follow; a
// member's menu, opened from a row, stays while the member is listed though
// the row scrolls away, and its actions name that member.
TEST_F(MemberListLarge, CountsFollowPresenceAndTheMenuOutlivesItsRow) {
  scroll_to_row(10002);
  dom_.fire(row("off-00001"), ui::EventKind::contextmenu, {.client_x = 900, .client_y = 300});
  ASSERT_TRUE(shows("context-menu"));

  s->members.online_users.update([](std::vector<models::OnlineUser>& all) {
    for (auto& u : all)
      if (u.id == "o0" || u.id == "o3") u.online = true;
  });
  settle();
  EXPECT_EQ(title_text(), "Members — 10002/20000");
  EXPECT_EQ(headers(), (std::vector<std::string>{"Offline — 9998"}));
  const auto layout_now = layout();
  const auto offline_at = std::ranges::find(layout_now, std::string("# Offline — 9998"));
  ASSERT_NE(offline_at, layout_now.end());
  ASSERT_GE(offline_at - layout_now.begin(), 3);
  ASSERT_GE(layout_now.end() - offline_at, 4);
  EXPECT_EQ(std::vector<std::string>(offline_at - 3, offline_at + 4),
            (std::vector<std::string>{"member-09989", "off-00000", "off-00003", "# Offline — 9998",
                                      "off-00001", "off-00002", "off-00004"}))
      << "the two now online are last among the online members";

  scroll_to_row(0);
  EXPECT_FALSE(find_row("off-00001"));
  EXPECT_EQ(headers(), (std::vector<std::string>{"Admin — 10", "Online — 9992"}));
  ASSERT_TRUE(shows("context-menu")) << "the member is still listed";
  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(shows("context-menu"));

  s->members.online_users.set({});
  settle();
  EXPECT_EQ(title_text(), "Members — 0/0");
  EXPECT_EQ(built(), 0u);
  EXPECT_EQ(dom_.text(dom_.get(by_class("empty-hint"))), "No members");
}

}  // namespace
}  // namespace kestrune::testing
