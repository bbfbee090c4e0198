// Names someone else chose, in the Roles and Members tabs and the server
// settings window: each element that shows one draws it without its control
// characters and keeps its bidirectional override.
#include "components/settings/server_members.hpp"
#include "components/settings/server_roles.hpp"
#include "server_settings_fixture.hpp"
#include "support/outside_names.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

class SettingsNames : public ServerSettingsTest {
 protected:
  void with_names() {
    sign_in("admin", {"manage_roles", "manage_members"});
    auto r = role("a", 0);
    r.name = kControlName;
    s->members.roles.set({r});
    auto m = member("u1", {"a"});
    m.username = kControlName;
    s->members.online_users.set({m});
  }
  // Every element of class `cls` and what each shows.
  void expect_all(const char* cls, const std::string& shown) {
    const auto nodes = dom_.find_all(by_class(cls));
    ASSERT_FALSE(nodes.empty()) << cls << ": " << dom_.html();
    for (auto n : nodes) EXPECT_EQ(dom_.text(n), shown) << cls;
  }
};

TEST_F(SettingsNames, RolesAndMembersShowNamesWithoutControlCharacters) {
  with_names();
  mount_with_dialogs(ui::fragment(
      ui::component(components::settings::RolesTab, s),
      ui::component(components::settings::MembersTab, components::settings::MembersTabProps{s, true})));
  // The Roles tab's list and its editor's holders (the avatar's initial, then the name); the Members
  // tab's rows and their role pills.
  const std::pair<const char*, std::string> cases[] = {{"ss-role-item-name", kControlNameShown},
                                                       {"ss-member-chip", "M" + kControlNameShown},
                                                       {"ss-member-name", kControlNameShown},
                                                       {"ss-role-pill", kControlNameShown}};
  for (const auto& [cls, shown] : cases) expect_all(cls, shown);
  EXPECT_EQ(s->members.roles.peek()[0].name, kControlName) << "display only";
}

}  // namespace
}  // namespace kestrune::testing
