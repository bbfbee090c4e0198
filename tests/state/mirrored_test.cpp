// The values the audio threads read beside their signals: the copy follows
// every write, whole or in place.
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using MirroredTest = StateTest;

TEST_F(MirroredTest, PlaybackGainsFollowEveryWriteOfTheMemberVolumes) {
  auto& volumes = s->voice.user_volumes;
  const auto gain = [&](const std::string& user) { return volumes.mirror()->gain(user); };
  EXPECT_EQ(gain("ada"), std::nullopt);

  volumes.set({{"ada", {.volume = 0.5f, .muted = true}}, {"brook", {.volume = 1.5f, .muted = false}}});
  EXPECT_EQ(gain("ada"), 0.0f) << "muted locally plays silent, whatever the volume";
  EXPECT_EQ(gain("brook"), 1.5f);

  // In place: the changed member follows, the others keep theirs.
  volumes.update([](models::UserAudioPrefs& all) { all["ada"].muted = false; });
  EXPECT_EQ(gain("ada"), 0.5f);
  EXPECT_EQ(gain("brook"), 1.5f);

  // Whole: a member no longer listed has no gain left behind.
  volumes.set({{"cyrus", {}}});
  EXPECT_EQ(gain("ada"), std::nullopt);
  EXPECT_EQ(gain("brook"), std::nullopt);
  EXPECT_EQ(gain("cyrus"), 1.0f);
}

}  // namespace
}  // namespace kestrune::testing
