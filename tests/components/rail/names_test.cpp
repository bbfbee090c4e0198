// Names someone else chose, in the rail's cards and popovers: each element
// that shows one alone draws it without its control characters and keeps its
// bidirectional override.
#include "components/rail/user_card.hpp"
#include "components/rail/user_popover.hpp"
#include "components/rail/voice_activity_card.hpp"
#include "rail_fixture.hpp"
#include "support/outside_names.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

// Puts one awkward name into the member list, the roles, the server activity and the server
// labels, then mounts the own card, the profile popover and the voice card side by side in one
// fragment. State is written before the mount, so the first render already has it and no settle is
// needed. A table then pairs each element's class with the text it must show. The last check reads
// the member list back to prove that the stored name was left as it came.
class RailNames : public ScreenTest {};

TEST_F(RailNames, CardsAndTheProfileShowNamesWithoutControlCharacters) {
  models::ServerEntry e;
  e.address = "srv";
  e.auth = models::AuthResponse{"tok", "me", kControlName, "member"};
  s->server.servers.set({e});
  s->server.active_server.set("srv");
  s->presence.status_text.set(kControlName);
  s->members.roles.set({models::Role{"r", kControlName, "#ff0000", 1, {}}});
  auto u = online_member("u", kControlName);
  u.status_text = kControlName;
  u.tagline = kControlName;
  // The added "!" makes this name differ from the username; the card leaves the identity name out
  // when both are the same.
  u.id_name = kControlName + "!";
  // Without a key the identity row is not drawn, and profile-card-id-label would be missing.
  u.id_key = std::string(64, '1');
  u.role_ids = {"r"};
  s->members.online_users.set({u});
  s->overlays.profile_popover.set(state::ProfilePopover{"u", 900, 100, false});
  state::server_activity::ServerActivity a;
  // Three maps joined by id: in_voice puts "u" in channel "v", voice_channels names "v" and
  // members names "u".
  a.voice_channels["v"] = {kControlName, 0};
  a.in_voice = {{"u", "v"}};
  a.members = {{"u", {kControlName, false}}};
  s->server.server_activity.set({{"srv", a}});
  s->dm.server_labels.set({{"srv", kControlName}});
  mount(ui::fragment(ui::component(components::rail::UserCard, s),
                     ui::component(components::rail::UserProfilePopover, s),
                     ui::component(components::rail::VoiceActivityCard,
                                   components::rail::VoiceActivityCardProps{"srv", s, 10})));

  struct Case {
    const char* cls;
    std::string shown;
  } cases[] = {
      {"user-card-name", kControlNameShown},
      {"user-card-status", kControlNameShown},
      {"profile-card-name", kControlNameShown},
      {"profile-card-status-text", kControlNameShown},
      {"profile-card-tagline", kControlNameShown},
      {"profile-card-id-label", kControlNameShown + "!"},
      {"role-badge", kControlNameShown},
      {"rail-voice-card-server", kControlNameShown},
      {"rail-voice-card-channel", kControlNameShown},
      {"rail-voice-card-user", "M" + kControlNameShown},  // the initial, then the name
  };
  for (const auto& c : cases) {
    const auto node = dom_.find(by_class(c.cls));
    // Stops at a missing element, because the next line dereferences the result.
    ASSERT_TRUE(node) << c.cls;
    EXPECT_EQ(dom_.text(*node), c.shown) << c.cls;
  }
  EXPECT_EQ(dom_.attr(dom_.get(by_class("user-card-status")), "title"), kControlNameShown);
  EXPECT_EQ(s->members.online_users.peek()[0].username, kControlName) << "display only";
}

}  // namespace
}  // namespace kestrune::testing
