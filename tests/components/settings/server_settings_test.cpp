// The server settings window: which tabs show for which rights, the displayed
// tab as rights change, the ways it closes, the identity block, api_for.
#include "server_settings_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::settings::api_for;
using components::settings::initial;
using components::settings::ServerSettingsTab;
using components::settings::shown_tabs;
using ui::by_class;
using T = ServerSettingsTab;

// Checks the window in two layers: the plain functions that choose the tabs and the avatar letter,
// then the mounted window while the state changes under it. Rights come from two places, the
// sign-in's role for the administrator and the permission keys for the rest, and the tests change
// them separately. The close callback only adds to `closed_` and does not unmount, so one test can
// close the window several times and read the running count.
TEST(ServerSettingsTabs, AdminUnlocksGeneralEmojisAndStickersAndEachKeyItsTab) {
  struct Case {
    bool admin;
    std::vector<std::string> perms;
    std::vector<T> want;
  };
  // `manage_members` opens Roles as well as Members, while `manage_roles` opens only Roles. Keys
  // must match exactly: other casing or a trailing space opens nothing. The tabs keep one fixed
  // order whatever the order of the keys.
  const Case cases[] = {
      {true,
       {"manage_roles", "manage_members", "manage_emojis", "manage_stickers"},
       {T::General, T::Roles, T::Members, T::Emojis, T::Stickers}},
      {true, {}, {T::General, T::Emojis, T::Stickers}},
      {true, {"manage_members"}, {T::General, T::Roles, T::Members, T::Emojis, T::Stickers}},
      {false, {"manage_members"}, {T::Roles, T::Members}},
      {false, {"manage_roles"}, {T::Roles}},
      {false, {"manage_emojis"}, {T::Emojis}},
      {false, {"manage_stickers", "send_messages"}, {T::Stickers}},
      {false, {"Manage_Roles", "MANAGE_MEMBERS", "manage_roles "}, {}},
      {false, {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown_tabs(c.admin, c.perms), c.want) << ::testing::PrintToString(c.perms);
}

TEST(ServerSettingsInitial, FirstCharacterUpperCasedWithTheFullMapping) {
  // The letter takes two bytes in UTF-8, so the first character is read, not the first byte.
  EXPECT_EQ(initial("äpfel"), "Ä");
  // One character can become two when upper-cased, so the result is not limited to a single
  // letter.
  EXPECT_EQ(initial("ßtraße"), "SS");
  // Leading space is not trimmed, and only an empty name gives the question mark.
  EXPECT_EQ(initial(" lead"), " ");
  EXPECT_EQ(initial(""), "?");
  EXPECT_EQ(initial("zed"), "Z");
}

class ServerSettingsWindow : public ServerSettingsTest {
 protected:
  // Labels are collected in page order, so comparing them checks the order of the tabs too.
  [[nodiscard]] std::vector<std::string> nav() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("us-nav-label"))) out.push_back(dom_.text(n));
    return out;
  }
  [[nodiscard]] std::string title() const { return dom_.text(dom_.get(by_class("us-title"))); }
};

TEST_F(ServerSettingsWindow, ANonAdminSeesTheFirstAllowedTab) {
  sign_in("member", {"manage_members"});
  mount_window();
  EXPECT_EQ(nav(), (std::vector<std::string>{"Roles", "Members"}));
  // Nothing has been picked yet, so the first tab in the navigation is displayed.
  EXPECT_EQ(title(), "Roles");
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-subtitle"))), "What each role can do, and its color.");
}

TEST_F(ServerSettingsWindow, NavigationFollowsRightsAndComesBackToThePickedTab) {
  sign_in("member", {"manage_members", "manage_emojis", "manage_stickers"});
  mount_window();
  EXPECT_EQ(nav(), (std::vector<std::string>{"Roles", "Members", "Emojis", "Stickers"}));
  EXPECT_EQ(title(), "Roles");
  dom_.click(dom_.get(by_class("us-nav-item") && ui::by_attr("title", "Emojis")));
  EXPECT_EQ(title(), "Emojis");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("us-nav-item") && ui::by_attr("title", "Emojis")), "active"));
  // Takes away the key of the displayed tab while others remain, so the window has to switch and
  // not close.
  s->members.my_permissions.set({"manage_members", "manage_stickers"});
  settle();
  EXPECT_EQ(title(), "Roles") << "the first shown tab stands in";
  // The pick outlives the time its tab was hidden. Falling back to Roles must not overwrite it, or
  // Roles would still show here.
  s->members.my_permissions.set({"manage_members", "manage_stickers", "manage_emojis"});
  settle();
  EXPECT_EQ(title(), "Emojis") << "the last pick shows again";
  EXPECT_EQ(closed_, 0);
}

TEST_F(ServerSettingsWindow, AnAdministratorReachesEmojisAndStickersWithoutTheirKeys) {
  sign_in("admin", {});
  mount_window();
  EXPECT_EQ(nav(), (std::vector<std::string>{"General", "Emojis", "Stickers"}));
  // The tab must open on a click, not just be listed.
  dom_.click(dom_.get(by_class("us-nav-item") && ui::by_attr("title", "Stickers")));
  EXPECT_EQ(title(), "Stickers");
}

TEST_F(ServerSettingsWindow, LosingEveryRightClosesTheWindow) {
  sign_in("admin", {"manage_roles"});
  mount_window();
  // Clearing the keys removes Roles only, because General, Emojis and Stickers depend on the
  // administrator role.
  s->members.my_permissions.set({});
  settle();
  EXPECT_EQ(closed_, 0) << "General is still there for the admin";
  // The role sits inside the server's entry, so the list is copied, changed and set again as a
  // whole.
  auto list = s->server.servers.peek();
  list[0].auth->role = "member";
  s->server.servers.set(list);
  settle();
  // The window asks to close by itself, and exactly once.
  EXPECT_EQ(closed_, 1);
}

TEST_F(ServerSettingsWindow, EscapeBackdropAndCloseButtonCloseButClicksInsideDoNot) {
  sign_in("admin");
  mount_window();
  // These clicks land inside the backdrop element, which closes on a click of its own, so they
  // must not be taken for one.
  dom_.click(dom_.get(by_class("ss-modal")));
  dom_.click(dom_.get(by_class("us-nav-item")));
  EXPECT_EQ(closed_, 0);
  // Escape typed in the name field rises to the backdrop.
  dom_.key_down(dom_.get(ui::by_id("ss-server-name")), "Escape");
  EXPECT_EQ(closed_, 1);
  // A key other than Escape leaves the count at 1. The window is still mounted after the first
  // close, so the field can still be found.
  dom_.key_down(dom_.get(ui::by_id("ss-server-name")), "a");
  EXPECT_EQ(closed_, 1);
  dom_.click(dom_.get(by_class("modal-backdrop")));
  EXPECT_EQ(closed_, 2);
  const auto close = dom_.get(by_class("us-close"));
  EXPECT_EQ(dom_.attr(close, "title"), "Close (Esc)");
  dom_.click(close);
  EXPECT_EQ(closed_, 3);
}

TEST_F(ServerSettingsWindow, IdentityShowsTheNameOrTheAddressInitial) {
  sign_in("admin");
  s->server.server_name.set("ärger");
  mount_window();
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-identity-avatar"))), "Ä");
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-identity-name"))), "ärger");
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-identity-sub"))), server_.address());
  // With an empty name the avatar falls back to the address, not to the question mark that
  // `initial` gives for empty text.
  s->server.server_name.set("");
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-identity-avatar"))), "1") << "the address's first character";
}

TEST_F(ServerSettingsWindow, ApiForNeedsAnOpenServerWithASignIn) {
  // No server has been opened at this point, so there is nothing to build from.
  EXPECT_FALSE(api_for(s));
  // The server is now active but its entry has no sign-in, which must not be enough.
  sign_in("admin", {}, false);
  EXPECT_FALSE(api_for(s));
  // Signs in again over the same server, this time with a token. A plain member suffices, as the
  // role plays no part.
  sign_in("member");
  const auto api = api_for(s);
  // Stops the test before the result is read if it is empty.
  ASSERT_TRUE(api);
  EXPECT_EQ(api->address, server_.address());
  EXPECT_EQ(api->token, "tok");
}

}  // namespace
}  // namespace kestrune::testing
