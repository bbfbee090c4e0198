// The profile card of a member: what it shows for each kind of member and
// where it is placed.
#include <cstdlib>

#include "components/rail/user_popover.hpp"
#include "rail_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

// Mounts the popover with no profile open, then drives it through two signals: the member list and
// the popover request, which are matched by member id. The helper show writes both and settles, so
// a test can call it again with a changed member and read the redrawn card. Each call replaces the
// whole list with that one member. The date formatting is tested apart from the page, under time
// zones the test sets itself.
class ProfileTest : public ScreenTest {
 protected:
  void SetUp() override { mount(ui::component(components::rail::UserProfilePopover, s)); }
  void show(models::OnlineUser u, bool to_left = false) {
    s->members.online_users.set({u});
    s->overlays.profile_popover.set(state::ProfilePopover{u.id, 900, 100, to_left});
    settle();
  }
  std::string text_of(const std::string& c) { return dom_.text(dom_.get(by_class(c))); }
};

TEST_F(ProfileTest, NothingForAnUnlistedMemberAndTheBackdropCloses) {
  s->overlays.profile_popover.set(state::ProfilePopover{"ghost", 1, 2, false});
  settle();
  EXPECT_FALSE(shows("profile-card"));
  EXPECT_FALSE(shows("context-backdrop"));
  EXPECT_TRUE(s->overlays.profile_popover.peek()) << "kept for when the member comes back";

  show(online_member("u", "Ann"));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card")), "style"), "left: 900px; top: 100px;");
  // The open card holds one video suppression and closing it must give it back, so the count goes
  // 0, 1, 0.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(s->overlays.profile_popover.peek());
  EXPECT_FALSE(shows("profile-card"));
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);

  // Opened to the left, the card keeps the same left and top but is shifted by its own width and
  // 12 px, so its right edge lands at 900 - 12 = 888 px.
  show(online_member("u", "Ann"), true);
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card")), "style"),
            "left: 900px; top: 100px; transform: translateX(calc(-100% - 12px));");
}

TEST_F(ProfileTest, PresenceRowsForOfflineMobileAndStatusText) {
  // Upper-casing "ß" gives two letters, so the avatar's initial can be longer than one character.
  auto off = online_member("u", "ßam");
  off.online = false;
  // Being offline wins: the mobile mark and the status text are both set here and neither may
  // show.
  off.mobile = true;
  off.status_text = "gone";
  show(off);
  EXPECT_EQ(text_of("profile-card-avatar"), "SS");
  EXPECT_EQ(text_of("profile-card-presence"), "Offline");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("status-dot-inline")), "offline"));
  EXPECT_FALSE(shows("status-mobile-inline"));
  EXPECT_FALSE(shows("profile-card-status-text"));
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card-dot")), "title"), "Offline");

  // With an empty name there is no first letter, and the avatar falls back to "?".
  auto phone = online_member("u", "");
  phone.mobile = true;
  // The status colours the dot through its class, while the presence row still reads Online.
  phone.status = "dnd";
  show(phone);
  EXPECT_EQ(text_of("profile-card-avatar"), "?");
  EXPECT_EQ(text_of("profile-card-presence"), "Online· on mobile");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("status-mobile-inline")), "title"), "On mobile");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("profile-card-dot")), "dnd"));

  auto busy = online_member("u", "Bo");
  busy.status = "busy";
  busy.mobile = true;
  // For an online member the status text takes the place of the presence row, and the mobile mark
  // goes with it.
  busy.status_text = "focus";
  show(busy);
  EXPECT_EQ(text_of("profile-card-status-text"), "focus");
  EXPECT_FALSE(shows("profile-card-presence"));
  EXPECT_FALSE(shows("profile-card-mobile"));
}

TEST_F(ProfileTest, IdentityRolesAdminAndColours) {
  s->members.roles.set(
      {models::Role{"a", "Alpha", "#ff0000", 1, {}}, models::Role{"b", "Beta", "#00ff00", 5, {}}});
  auto u = online_member("u", "Ann");
  // "missing" matches no role and is skipped. Badges follow the roles' fourth value, highest
  // first, so Beta (5) comes before Alpha (1) although the member lists Alpha first. The name
  // still takes Alpha's colour.
  u.role_ids = {"a", "missing", "b"};
  u.role = "admin";
  u.id_name = "Ann";
  u.id_key = std::string(64, '1');
  u.bio = "line one\nline two";
  show(u);
  EXPECT_FALSE(shows("profile-card-id-label")) << "the same name is not repeated";
  EXPECT_TRUE(shows("id-fingerprint"));
  EXPECT_TRUE(shows("admin-role-badge"));
  EXPECT_EQ(text_of("profile-card-bio"), "line one\nline two");
  std::vector<std::string> badges;
  for (auto n : dom_.find_all(by_class("role-badge"), dom_.get(by_class("user-popover-roles"))))
    badges.push_back(dom_.text(n));
  EXPECT_EQ(badges, (std::vector<std::string>{"Beta", "Alpha"}));
  // The role's colour is reused with two hex digits of opacity added: 22 is about 13% for the
  // background, 55 about 33% for the border.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("role-badge"), dom_.get(by_class("user-popover-roles"))), "style"),
            "background: #00ff0022; color: #00ff00; border-color: #00ff0055;");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card-name")), "style"), "color: #ff0000;");

  // The role is compared exactly: "Admin" with a capital earns no badge.
  u.role = "Admin";
  u.role_ids = {};
  u.id_key.reset();
  show(u);
  EXPECT_FALSE(shows("admin-role-badge"));
  EXPECT_FALSE(shows("profile-card-id-name")) << "no key, no identity row";
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card-name")), "style"), "");
  // With no role to give a colour, the banner is built from the theme's accent.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("profile-card-banner")), "style"),
            "background: linear-gradient(135deg, var(--accent), color-mix(in srgb, var(--accent) 45%, "
            "var(--bg-tertiary)));");
}

TEST(JoinedDate, IsTheLocalDateOfAStrictServerTime) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(components::rail::joined_date("2024-02-03 04:05:06"), "Feb 03, 2024");
  {
    // EST5 is five hours behind UTC, so 04:05:06 on the 3rd is 23:05:06 on the 2nd, and the date
    // shown moves back a day.
    ScopedEnv behind("TZ", "EST5");
    tzset();
    EXPECT_EQ(components::rail::joined_date("2024-02-03 04:05:06"), "Feb 02, 2024");
  }
  // The C library keeps the zone it last read, so tzset has to follow each change of TZ.
  tzset();
  // A "T" separator, a missing time, an empty string and a trailing "Z" each give no date rather
  // than a guess.
  for (const char* bad : {"2024-02-03T04:05:06", "2024-02-03", "", "2024-02-03 04:05:06Z"})
    EXPECT_EQ(components::rail::joined_date(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrune::testing
