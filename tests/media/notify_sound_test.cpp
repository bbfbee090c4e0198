// Notification sounds: the WAV reader, custom files through the decoders
// (bad packets skipped, the length limit), the custom folder and its cache,
// the built-in set, and playing on a device with the cap on concurrent sounds.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "media/notify_sound.hpp"
#include "rt/owned_thread.hpp"
#include "support/fake_audio.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::media::notify_sound {

using models::notify_sound::Sound;
using models::notify_sound::SOUND_EVENTS;
namespace {

using namespace std::chrono_literals;

// Builds WAV files byte by byte in memory and hands them to the reader directly, or saves them in
// a sounds folder under a temporary directory that KESTRUNE_CONFIG_DIR points at. From there
// custom_path, decode_file and samples_for find them by name. The playing tests send requests
// through play_on to fake speakers and follow them by playing(), a count that takes no host and so
// is shared between tests. Each of them therefore brings that count back to zero before it ends.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  // Low byte first, as RIFF wants: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Writes a 44-byte header and then the data. Nothing is checked, so a test can ask for
// contradictory headers, such as zero channels or 16-bit samples under the float tag. Tag 1 is
// integer PCM and tag 3 is float.
std::vector<std::uint8_t> wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                              std::uint16_t bits, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b{'R', 'I', 'F', 'F'};
  // RIFF counts what follows its first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, plus the data.
  put32(b, static_cast<std::uint32_t>(36 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  // Bytes per second, then bytes per frame: 48000 Hz stereo at 16 bits gives 192000 and 4.
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& v) {
  std::vector<std::uint8_t> out;
  // The cast keeps the bit pattern, so -32768 becomes 0x8000 and is stored as 00 80.
  for (auto s : v) put16(out, static_cast<std::uint16_t>(s));
  return out;
}
// A 440 Hz tone with the same value on every channel of a frame, so mixing down leaves it
// unchanged. 2.5 seconds at 44100 Hz in stereo is 110250 frames, 220500 values.
std::vector<std::int16_t> sine16(double seconds, unsigned rate, unsigned channels) {
  std::vector<std::int16_t> out;
  for (std::size_t f = 0; f < static_cast<std::size_t>(seconds * rate); ++f)
    for (unsigned c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * f / rate)));
  return out;
}

TEST(WavReaderTest, SampleFormats) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    // Empty when the reader must refuse the file.
    std::optional<std::vector<float>> expected;
  };
  float f1 = 0.25f;
  std::vector<std::uint8_t> float_data(4);
  std::memcpy(float_data.data(), &f1, 4);
  // The expected values are exact in binary, so they can be compared with ==. 8-bit samples are
  // centred on 128: 192 gives (192 - 128) / 128 = 0.5. The first stereo frame is 16384 / 32768 =
  // 0.5 and 0, which average to 0.25.
  const Case cases[] = {
      {"8-bit unsigned", wav(1, 1, 48000, 8, {128, 192, 0}), std::vector<float>{0.0f, 0.5f, -1.0f}},
      {"16-bit stereo mixes down", wav(1, 2, 48000, 16, pcm16({16384, 0, -32768, -32768})),
       std::vector<float>{0.25f, -1.0f}},
      {"32-bit float", wav(3, 1, 48000, 32, float_data), std::vector<float>{0.25f}},
      {"16-bit with the float tag", wav(3, 1, 48000, 16, pcm16({1000})), std::nullopt},
      {"no samples", wav(1, 1, 48000, 16, {}), std::nullopt},
      {"not RIFF", std::vector<std::uint8_t>(64, 'x'), std::nullopt},
      {"zero channels", wav(1, 0, 48000, 16, pcm16({1})), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_wav(c.file), c.expected) << c.name;
  // Another rate is resampled to 48 kHz.
  auto slow = read_wav(wav(1, 1, 24000, 16, pcm16(std::vector<std::int16_t>(2400, 100))));
  ASSERT_TRUE(slow);
  // 2400 samples at 24 kHz last 0.1 s, which is 4800 at 48 kHz; the margin leaves room for
  // rounding in the resampler.
  EXPECT_NEAR(static_cast<double>(slow->size()), 4800, 2);
}

TEST(BuiltInSoundsTest, EveryEventHasASound) {
  for (const auto& event : SOUND_EVENTS) {
    auto samples = samples_for(event.event, std::nullopt);
    ASSERT_TRUE(samples) << event.key;
    // More than a tenth of a second at 48 kHz, so an empty or token sound does not pass.
    EXPECT_GT(samples->size(), 4800u) << event.key;
  }
}

struct CustomSoundFixture : ::testing::Test {
  // Must stay above env, whose initializer reads the path. Members are destroyed in reverse, so
  // the variable is dealt with before the directory goes.
  testing::TempDir dir;
  testing::ScopedEnv env{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  CustomSoundFixture() { std::filesystem::create_directories(dir.path() / "sounds"); }
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto path = dir.path() / "sounds" / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the path is returned. It does not create folders, which is why the constructor makes
    // "sounds" first.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(CustomSoundFixture, CustomPathKeepsOnlyTheFileName) {
  const auto folder = dir.path() / "sounds";
  EXPECT_EQ(custom_path("../../x.wav"), folder / "x.wav");
  EXPECT_EQ(custom_path("bell.ogg"), folder / "bell.ogg");
  // None of these has a usable file name, so the result is the folder itself with a trailing
  // separator and never a path outside it.
  for (const char* bad : {"", "..", "/"}) EXPECT_EQ(custom_path(bad), folder / "") << bad;
}

TEST_F(CustomSoundFixture, DecodesAFileAtItsRateAndMixesDown) {
  write("a.wav", wav(1, 2, 44100, 16, pcm16(sine16(2.5, 44100, 2))));
  auto samples = decode_file(custom_path("a.wav"));
  ASSERT_TRUE(samples) << samples.error().message();
  // 110250 frames at 44100 Hz become 120000 at 48 kHz. Channels left unmixed would give twice
  // that.
  EXPECT_NEAR(static_cast<double>(samples->size()), 120000, 10);
}

TEST_F(CustomSoundFixture, DecodeErrors) {
  write("long.wav", wav(1, 1, 8000, 16, pcm16(sine16(10.5, 8000, 1))));
  // Exactly ten seconds is still accepted: the limit is inclusive. The low rate keeps both files
  // small.
  write("ten.wav", wav(1, 1, 8000, 16, pcm16(sine16(10.0, 8000, 1))));
  write("junk.wav", std::vector<std::uint8_t>(300, 0x5a));
  struct Case {
    const char* name;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{"long.wav", "Sound is too long (max 10 seconds)"}, Case{"ten.wav", std::nullopt},
                        Case{"junk.wav", "Unsupported or unreadable audio file"}}) {
    auto r = decode_file(custom_path(c.name));
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), *c.error) << c.name;
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds samples.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    }
  }
  EXPECT_FALSE(decode_file(custom_path("missing.wav")));
}

TEST_F(CustomSoundFixture, ACutOffFileDecodesWhatIsThere) {
  auto file = wav(1, 1, 48000, 16, pcm16(sine16(0.5, 48000, 1)));
  // The 48000 data bytes shrink to 46999, an odd number, so the file ends in the middle of a
  // sample while its header still promises the full length. The bound of 20000 leaves room for
  // losing the whole last packet out of 23499 samples.
  file.resize(file.size() - 1001);  // a cut-off last packet
  write("cut.wav", file);
  auto r = decode_file(custom_path("cut.wav"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT(r->size(), 20000u);
}

TEST_F(CustomSoundFixture, CachedUntilRemovedThenTheBuiltInPlays) {
  write("mine.wav", wav(1, 1, 48000, 16, pcm16(std::vector<std::int16_t>(4800, 1000))));
  const auto path = custom_path("mine.wav");
  auto first = samples_for(Sound::message, path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 4800u);
  // With the file gone from disk, only the cache can still supply these samples.
  std::filesystem::remove(path);
  EXPECT_EQ(samples_for(Sound::message, path), first);  // still cached
  // Takes the bare name, while samples_for was given the full path; both must lead to the same
  // cache entry. The file is already missing, and the entry has to go all the same.
  remove_custom("mine.wav");
  auto fallback = samples_for(Sound::message, path);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback, samples_for(Sound::message, std::nullopt));
}

struct PlayFixture : ::testing::Test {
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  // The built-in way, on the fake speakers.
  void play(Sound sound, std::optional<models::SoundChoice> choice, std::optional<std::string> device,
            float master_volume) {
    play_on(host, {sound, std::move(choice), std::move(device), master_volume});
  }
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return done();
  }
};

TEST_F(PlayFixture, PlaysTheSoundAtItsVolumeOnEveryChannel) {
  speakers->run_in_real_time();
  play(Sound::mute_deafen,
       models::SoundChoice{.file = {}, .display_name = {}, .use_custom = false, .volume = 0.5f},
       std::string("Speakers"), 1.0f);
  // An idle count alone would also be reached by a sound that failed to open, so something must
  // have been recorded too.
  ASSERT_TRUE(wait_until([&] { return playing() == 0 && !speakers->recorded().empty(); }, 3s));
  auto samples = samples_for(Sound::mute_deafen, std::nullopt);
  auto recorded = speakers->recorded();
  float peak = 0, expected = 0;
  for (float v : recorded) peak = std::max(peak, std::abs(v));
  // Comparing peaks needs no alignment between the recording and the start of the sound. The
  // choice's 0.5 times the master's 1.0 is the expected gain.
  for (float v : *samples) expected = std::max(expected, std::abs(v) * 0.5f);
  EXPECT_NEAR(peak, expected, 1e-4);
}

TEST_F(PlayFixture, NoThreadForVolumeZeroAndAtMostFourAtOnce) {
  play(Sound::message, std::nullopt, std::nullopt, 0.0f);
  play(Sound::message,
       models::SoundChoice{.file = {}, .display_name = {}, .use_custom = false, .volume = 0.0f}, std::nullopt,
       1.0f);
  EXPECT_EQ(playing(), 0);
  // Streams stay open until the deadline (nothing drains them): ten requests, four play.
  for (int i = 0; i < 10; ++i) play(Sound::disconnected, std::nullopt, std::nullopt, 1.0f);
  EXPECT_EQ(playing(), kMaxConcurrentSounds);
  ASSERT_TRUE(wait_until([] { return playing() == 0; }, 5s));
  // The six requests over the cap were dropped, not queued: a queue would have opened more streams
  // once the first four ended.
  EXPECT_EQ(speakers->opened(), kMaxConcurrentSounds);
}

// With no sound card every pushed message fails the same way: one warning,
// and another only after a sound has played in between.
TEST_F(PlayFixture, AMissingSpeakerIsLoggedOnceUntilASoundPlaysAgain) {
  testing::LogCapture log("info");
  speakers->run_in_real_time();
  // Returns whether the count came back to zero, which happens after a failed open as well, so
  // true does not mean that anything was heard.
  const auto play_one = [&] {
    play(Sound::message, std::nullopt, std::string("Speakers"), 1.0f);
    return wait_until([] { return playing() == 0; }, 3s);
  };
  ASSERT_TRUE(play_one());  // whatever an earlier test left, the speaker works now
  const std::string detail = "snd_pcm_open default: No such file or directory";
  speakers->fail_open(detail);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(play_one());
  EXPECT_EQ(log.count(detail), 1u) << ::testing::PrintToString(log.lines());
  speakers->fail_open(std::nullopt);
  ASSERT_TRUE(play_one());
  speakers->fail_open(detail);
  ASSERT_TRUE(play_one());
  EXPECT_EQ(log.count(detail), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("no speaker could be opened"), 2u);
}

// A long custom sound on speakers that take nothing plays to its deadline,
// seconds away: only the stop ends it before quit's deadline.
TEST_F(PlayFixture, QuitCutsASoundShort) {
  testing::TempDir dir;
  testing::ScopedEnv env{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  std::filesystem::create_directories(dir.path() / "sounds");
  // Six seconds stays under the ten-second limit, so the file is accepted, yet outlasts the two
  // seconds that the stop allows.
  const auto bytes = wav(1, 1, 48000, 16, pcm16(sine16(6.0, 48000, 1)));
  std::ofstream(dir.path() / "sounds" / "long.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  play(Sound::message,
       models::SoundChoice{.file = "long.wav", .display_name = {}, .use_custom = true, .volume = 1.0f},
       std::nullopt, 1.0f);
  // Stopping before the stream is open would not show that a sound already under way is cut.
  ASSERT_TRUE(wait_until([&] { return speakers->opened() == 1; }, 3s));
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  EXPECT_EQ(playing(), 0);
}

}  // namespace
}  // namespace kestrune::media::notify_sound
