// The rules of application audio without a daemon: process ids and keys
// from stream properties, the picker's grouping and labels, the ids, the
// target test and its debug form.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "screenshare/app_audio_linux.hpp"

namespace kestrune::screenshare::app_audio::platform {
namespace {

// A process id may carry one leading plus, but no minus and no space, and must fit 32 bits:
// 4294967295 is read, one more gives nothing instead of wrapping. "pipewire.sec.pid" is looked at
// before "application.process.id".
TEST(ScreenshareAppAudioProps, ClientProcessId) {
  struct Case {
    Props props;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {{{"pipewire.sec.pid", "42"}}, 42},
      {{{"pipewire.sec.pid", "+42"}}, 42},
      {{{"pipewire.sec.pid", "+"}}, std::nullopt},
      {{{"pipewire.sec.pid", "-1"}}, std::nullopt},
      {{{"pipewire.sec.pid", " 42"}}, std::nullopt},
      {{{"pipewire.sec.pid", "4294967295"}}, 4294967295u},
      {{{"pipewire.sec.pid", "4294967296"}}, std::nullopt},
      {{{"application.process.id", "7"}}, 7},
      // The chosen key decides: no fallback when it does not read.
      {{{"pipewire.sec.pid", "x"}, {"application.process.id", "7"}}, std::nullopt},
      {{{"pipewire.sec.pid", "9"}, {"application.process.id", "7"}}, 9},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(client_pid_from_props(c.props), c.pid);
  // The same reading at 64 bits: the largest value is accepted even with a plus, one above it is
  // refused, and an empty text is no number.
  EXPECT_EQ(decimal_u64("+18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(decimal_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(decimal_u64(""), std::nullopt);
}

TEST(ScreenshareAppAudioProps, StreamKey) {
  // The binary's name comes first and keeps its case. Without it the application name is used,
  // then the node name, both lower-cased; a media name never serves as a key.
  EXPECT_EQ(stream_key({{"application.process.binary", "Firefox-bin"}, {"application.name", "Firefox"}}),
            "Firefox-bin");
  EXPECT_EQ(stream_key({{"application.name", "Web Browser"}, {"node.name", "n"}}), "web browser");
  EXPECT_EQ(stream_key({{"node.name", "ÉCRAN Sink"}}), "écran sink");
  EXPECT_EQ(stream_key({{"media.name", "Song"}}), "unknown");
}

// The parameters are not in the order of RawSource's fields: the icon comes before the client
// there, and after it here, so that most rows can leave it out.
RawSource raw(std::string name, std::string key, std::optional<std::string> media = std::nullopt,
              std::optional<std::uint32_t> client = std::nullopt,
              std::optional<std::string> icon = std::nullopt) {
  return RawSource{std::move(name), std::move(key), std::move(media), std::move(icon), client};
}

TEST(ScreenshareAppAudioSources, GroupingAndLabels) {
  const std::uint32_t own = 1000;
  // Client 30 belongs to our own process and 31 to another one; 99, used below, is left out on
  // purpose of the lookup case.
  const ClientTable clients = {{30, own}, {31, 2000}};
  const std::vector<RawSource> sources = {
      raw("Web Browser", "browser", "Tab one", 31),
      raw("Music Box", "musicbox", "Music Box"),
      raw("Kestrune", "kestrune", "voice", 30, "data:own"),  // our own: dropped
      raw("Web Browser", "browser", "Tab two", 31, "data:browser"),
      raw("Player", "player", "Song A", 99),  // a client not in the table stays
      raw("Unknown", "unknown"),
      raw("Web Browser", "Browser", "Song A"),  // keys compare case-sensitively
      raw("Kestrune", "kestrune", "notification", 30),
  };
  // Groups come out in the order their keys first appear. The two "browser" rows merge into one
  // with a count in its label, and its icon comes from the second row because the first has none.
  const auto out = group_sources(sources, clients, own);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0],
            (AppAudioSource{"Web Browser (2 sources)", "data:browser", "browser", source_id("browser")}));
  // The media title equals the name here, so it is not repeated after a dash as it is for
  // "Player".
  EXPECT_EQ(out[1], (AppAudioSource{"Music Box", std::nullopt, "musicbox", source_id("musicbox")}));
  EXPECT_EQ(out[2], (AppAudioSource{"Player \u2014 Song A", std::nullopt, "player", source_id("player")}));
  // The id is written out as a number, so this row checks the value itself and not just that two
  // calls agree.
  EXPECT_EQ(out[3], (AppAudioSource{"Unknown", std::nullopt, "unknown", 10996675585883708798ULL}));
  EXPECT_EQ(out[4].label, "Web Browser \u2014 Song A");
  EXPECT_EQ(out[4].key, "Browser");
  EXPECT_NE(out[4].id, out[0].id);
  // The same streams listed again: the same entries.
  EXPECT_EQ(group_sources(sources, clients, own), out);
  // Only our own: nothing.
  EXPECT_TRUE(group_sources({sources[2], sources[7]}, clients, own).empty());
}

TEST(ScreenshareAppAudioSources, IdsFromTheKeyAlone) {
  // Fixed numbers again: a change to how ids are computed fails here, even if group_sources and
  // source_id still agree with each other.
  EXPECT_EQ(source_id("firefox"), 4236988170950790885ULL);
  EXPECT_EQ(source_id("Web Browser"), 932546023273563247ULL);
  // The name "A" and the title "x" have no part in the id.
  EXPECT_EQ(group_sources({raw("A", "firefox", "x")}, {}, 1)[0].id, source_id("firefox"));
}

TEST(ScreenshareAppAudioTarget, DebugText) {
  using T = AudioTarget;
  EXPECT_EQ(debug_text({T::Serial{57}}), "Serial(57)");
  EXPECT_EQ(debug_text({T::AllExceptSelf{}}), "AllExceptSelf");
  EXPECT_EQ(debug_text({T::Process{4242}}), "Process(4242)");
  EXPECT_EQ(debug_text({T::MatchKey{"firefox"}}), "MatchKey(\"firefox\")");
  // Quote, backslash, newline and tab get their short escapes; the control character 0x01 is
  // written as its code in braces.
  EXPECT_EQ(debug_text({T::MatchKey{"a\"b\\c\nd\te\x01"}}), "MatchKey(\"a\\\"b\\\\c\\nd\\te\\u{1}\")");
}

TEST(ScreenshareAppAudioTarget, WhichStreamsMatch) {
  using T = AudioTarget;
  const std::uint32_t own = std::uint32_t(::getpid());
  // The second process id is above Linux's limit of 4,194,304, so no running process can have it.
  const ClientTable clients = {{30, own}, {31, 2'000'000'000}};
  const std::optional<std::filesystem::path> no_exe;
  // Fixes the client table, our own process id and the absent executable path, so each check below
  // varies just the target, the serial and the node's properties.
  auto matches = [&](const T& target, std::uint64_t serial, const Props& node) {
    return target_matches(target, serial, node, clients, own, no_exe);
  };
  EXPECT_TRUE(matches({T::Serial{57}}, 57, {}));
  EXPECT_FALSE(matches({T::Serial{57}}, 58, {}));

  EXPECT_TRUE(matches({T::AllExceptSelf{}}, 1, {{"client.id", "31"}}));
  // The client id is read with an optional plus too, so this is client 31 again.
  EXPECT_TRUE(matches({T::AllExceptSelf{}}, 1, {{"client.id", "+31"}}));
  EXPECT_FALSE(matches({T::AllExceptSelf{}}, 1, {{"client.id", "30"}}));  // our own
  EXPECT_FALSE(matches({T::AllExceptSelf{}}, 1, {{"client.id", "32"}}));  // not known (yet)
  EXPECT_FALSE(matches({T::AllExceptSelf{}}, 1, {{"client.id", "x"}}));
  // A process id among the node's own properties is not enough for this target: without a client
  // found in the table, a stream cannot be told from our own and is left out.
  EXPECT_FALSE(matches({T::AllExceptSelf{}}, 1, {{"pipewire.sec.pid", "5"}}));

  // A process: from the client table, else the node's own properties.
  EXPECT_TRUE(matches({T::Process{own}}, 1, {{"client.id", "30"}}));
  // Client 32 is not in the table, so the node's own process id decides.
  EXPECT_TRUE(
      matches({T::Process{own}}, 1, {{"client.id", "32"}, {"application.process.id", std::to_string(own)}}));
  EXPECT_TRUE(matches({T::Process{own}}, 1, {{"pipewire.sec.pid", std::to_string(own)}}));
  // Client 31 is in the table with another process id. The table wins, although the node's
  // property alone would have matched.
  EXPECT_FALSE(
      matches({T::Process{own}}, 1, {{"client.id", "31"}, {"pipewire.sec.pid", std::to_string(own)}}));
  EXPECT_FALSE(matches({T::Process{own}}, 1, {}));

  // A key, by the listing's rule.
  EXPECT_TRUE(matches({T::MatchKey{"musicbox"}}, 1, {{"application.process.binary", "musicbox"}}));
  // The target's key is compared as it stands. It is the stream's side that is lower-cased, and
  // only when the key comes from an application or node name.
  EXPECT_FALSE(matches({T::MatchKey{"MusicBox"}}, 1, {{"application.process.binary", "musicbox"}}));
  EXPECT_TRUE(matches({T::MatchKey{"music box"}}, 1, {{"application.name", "Music Box"}}));
  EXPECT_TRUE(matches({T::MatchKey{"alsa-node"}}, 1, {{"node.name", "ALSA-node"}}));
  EXPECT_TRUE(matches({T::MatchKey{"unknown"}}, 1, {}));
  // The binary is present, so the key is "mb" and the application name is not considered.
  EXPECT_FALSE(matches({T::MatchKey{"music box"}}, 1,
                       {{"application.process.binary", "mb"}, {"application.name", "Music Box"}}));
}

TEST(ScreenshareAppAudioStereo, Table) {
  using V = std::vector<float>;
  const float mono[] = {1, 2, 3};
  // Each mono sample goes to both sides. A channel count of zero is handled as one.
  EXPECT_EQ(to_stereo(mono, 3, 1), (V{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(to_stereo(mono, 3, 0), (V{1, 1, 2, 2, 3, 3}));
  const float stereo[] = {1, 2, 3, 4, 5};
  // Stereo is passed through as it is, even with an odd sample at the end, unlike the six-channel
  // case below.
  EXPECT_EQ(to_stereo(stereo, 5, 2), (V{1, 2, 3, 4, 5}));
  const float six[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // 14 samples are two whole frames of six and two spare ones. The first two channels of each
  // frame are kept and the other four are dropped, not mixed in.
  EXPECT_EQ(to_stereo(six, 14, 6), (V{1, 2, 7, 8}));  // a partial frame dropped
  EXPECT_EQ(to_stereo(six, 2, 3), V{});
  EXPECT_EQ(to_stereo(nullptr, 0, 2), V{});
}

TEST(ScreenshareAppAudioStereo, PlaneSamplesFromTheChunksRegion) {
  using V = std::vector<float>;
  // Ten floats, each holding its own index, so the expected values show where reading began: byte
  // offset 8 is sample 2.
  std::vector<std::uint8_t> plane(40);
  for (int i = 0; i < 10; ++i) {
    const float v = float(i);
    std::memcpy(plane.data() + 4 * i, &v, 4);
  }
  EXPECT_EQ(plane_samples(plane.data(), 40, 0, 40), (V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(plane_samples(plane.data(), 40, 8, 12), (V{2, 3, 4}));
  // 14 bytes hold three samples and two spare bytes.
  EXPECT_EQ(plane_samples(plane.data(), 40, 8, 14), (V{2, 3, 4}));  // whole samples
  // 100 bytes are asked for, but only 8 remain after offset 32.
  EXPECT_EQ(plane_samples(plane.data(), 40, 32, 100), (V{8, 9}));   // not past the plane
  EXPECT_EQ(plane_samples(plane.data(), 40, 40, 4), V{});
  // In 32 bits this offset plus 4 would wrap round to 3 and seem to lie inside the plane.
  EXPECT_EQ(plane_samples(plane.data(), 40, 0xffffffffu, 4), V{});
  EXPECT_EQ(plane_samples(nullptr, 40, 0, 40), V{});
  // An offset that is not a multiple of four.
  std::vector<std::uint8_t> shifted(9);
  // The sample starts at byte 1, so it has to be copied out bytewise; reading it through a float
  // pointer would be misaligned.
  const float one = 1.5f;
  std::memcpy(shifted.data() + 1, &one, 4);
  EXPECT_EQ(plane_samples(shifted.data(), 9, 1, 4), (V{1.5f}));
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio::platform
