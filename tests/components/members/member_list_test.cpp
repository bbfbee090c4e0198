// The member list: sections, their order and sort, grouping by top role,
// the rows' presence, typing, badges and initials, and what clicks open.
#include "components/members/users_panel.hpp"
#include "support/screen_fixture.hpp"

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

class MemberListTest : public ScreenTest {
 protected:
  void SetUp() override { mount(ui::component(components::members::UsersPanel, s)); }
  // Each section as its header followed by its rows' names.
  std::vector<std::string> layout() {
    std::vector<std::string> out;
    for (auto n : dom_.child_elements(dom_.get(by_class("users-list")))) {
      if (dom_.has_class(n, "users-section-label"))
        out.push_back("# " + dom_.text(n));
      else if (dom_.has_class(n, "user-entry"))
        out.push_back(dom_.text(dom_.get(by_class("user-entry-name"), n)));
    }
    return out;
  }
  ui::NodeId row(const std::string& name) {
    for (auto n : dom_.find_all(by_class("user-entry")))
      if (dom_.text(dom_.get(by_class("user-entry-name"), n)) == name) return n;
    throw std::runtime_error("no row " + name);
  }
  std::string title_text() { return dom_.text(dom_.get(by_class("users-panel-title"))); }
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

}  // namespace
}  // namespace kestrune::testing
