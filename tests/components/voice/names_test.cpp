// Names someone else chose, on the voice status card and its connection
// popover: each element that shows one draws it without its control
// characters and keeps its bidirectional override.

#include "card_fixture.hpp"
#include "components/voice/voice_status_card.hpp"
#include "support/outside_names.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

class VoiceCardNames : public CardFixture {};

TEST_F(VoiceCardNames, PlaceLineAndPopoverShowNamesWithoutControlCharacters) {
  mount(ui::component(components::voice::VoiceStatusCard, s));
  join("x", "far");
  s->voice.voice_channel_name.set(kControlName);
  s->voice.voice_server_name.set(kControlName + "!");
  settle();
  dom_.click(dom_.get(by_class("voice-status-channel")));
  ASSERT_TRUE(shows("voice-conn-popover"));
  struct Case {
    const char* cls;
    std::string shown;
  } cases[] = {
      {"voice-status-channel", kControlNameShown},
      {"voice-status-server-inline", kControlNameShown + "!"},
      {"voice-conn-sub", kControlNameShown + " / " + kControlNameShown + "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.cls), c.shown) << c.cls;
  EXPECT_EQ(attr_of("voice-conn-sub", "title"), kControlNameShown + " / " + kControlNameShown + "!");
  EXPECT_EQ(s->voice.voice_channel_name.peek(), kControlName) << "display only";
}

}  // namespace
}  // namespace kestrune::testing
