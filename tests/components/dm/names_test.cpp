// Names someone else chose, in the DM sidebar and pane: each element that
// shows one draws it without its control characters and keeps its
// bidirectional override.
#include "hub_fixture.hpp"
#include "support/outside_names.hpp"

namespace kestrune::testing {
namespace {

class DmNames : public DmScreen {};

TEST_F(DmNames, PeerAndServerNamesShowWithoutControlCharacters) {
  keys("M");
  s->dm.server_labels.set({{"a", kControlName}});
  s->dm.peers.update([](auto& m) {
    m["a"].push_back(state::DmPeer{"p", kControlName, public_of('P'), false});
  });
  s->dm.local.update([](auto& l) { l.open = {{"a", "p"}}; });
  const auto c = ui::untrack([&] { return dm::conversation(s, public_of('P')); }).value();
  dom_.mount(ui::fragment(ui::component(components::dm::DmSidebar, s),
                          ui::component(components::dm::DmPane, components::dm::DmPaneProps{s, c})));
  settle();
  struct Case {
    const char* cls;
    std::string shown;
  } cases[] = {
      {"dm-conv-name", kControlNameShown},
      {"dm-conv-sub", kControlNameShown},
      {"dm-header-name", kControlNameShown},
      {"dm-header-servers", kControlNameShown},
  };
  for (const auto& each : cases) EXPECT_EQ(text_of(each.cls), each.shown) << each.cls;
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("dm-conv")), "title"), "Shared servers: " + kControlNameShown);
  EXPECT_EQ(c.name, kControlName) << "display only";
}

}  // namespace
}  // namespace kestrune::testing
