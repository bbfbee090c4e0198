// The capture callback without a device: downmix, volume, rates, chunking,
// level, the speaking indicator, discontinuous transmission, the hand-off
// ring and its wake-up, device choice and the lost-device notifier.

#include <gtest/gtest.h>

#include <poll.h>

#include <cmath>
#include <numbers>

#include "media/mic_capture.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/fake_audio.hpp"

namespace kestrune::media {
namespace {

using namespace std::chrono_literals;

// Feeds synthetic buffers straight into CaptureState::on_buffer and reads the results back from
// objects shared with it: the level, the packet queue, the speaking flag with its edge count, and
// the packet signal. make() passes on the pointers the fixture holds at that moment, so a test
// that wants its own output or signal must set it first. packets() empties the queue, so a count
// covers only what was queued since the last drain. The last three tests need no capture state:
// they drive the packet ring, the device choice and the lost-device notifier directly.
struct CaptureFixture : ::testing::Test {
  std::shared_ptr<ProcessingMirror> mirror = std::make_shared<ProcessingMirror>();
  std::shared_ptr<rt::AtomicF32> volume = std::make_shared<rt::AtomicF32>(1.0f);
  std::shared_ptr<rt::AtomicF32> level = std::make_shared<rt::AtomicF32>(0.0f);
  std::shared_ptr<CaptureOutput> output = std::make_shared<CaptureOutput>();
  std::shared_ptr<PacketSignal> ready;
  CaptureFixture() {
    // Plain signal path: no processing, no gate, so the numbers stay exact.
    mirror->values.echo_cancellation = mirror->values.noise_suppression = mirror->values.agc_enabled = false;
    mirror->values.vad_gate = false;
  }
  std::unique_ptr<CaptureState> make(StreamConfig config) {
    auto state = CaptureState::create(
        config, CaptureLinks{mirror, volume, level, AudioProcessor::create(mirror->values), ready}, output);
    EXPECT_TRUE(state);
    return std::move(*state);
  }
  static StreamTimes now() {
    auto t = AudioClock::now();
    return {t, t};
  }
  // The offset is the number of frames already sent, which keeps the sine's phase continuous
  // across calls. With 480 frames per buffer, buffer 3 starts at frame 1440. Each channel carries
  // the same sample.
  static std::vector<float> tone(std::size_t frames, unsigned channels, double rate, float amplitude,
                                 std::size_t offset = 0) {
    std::vector<float> out(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
      for (unsigned c = 0; c < channels; ++c)
        out[f * channels + c] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * (f + offset) / rate));
    return out;
  }
  int packets() {
    int n = 0;
    while (output->packets.pop()) ++n;
    return n;
  }
};

TEST_F(CaptureFixture, StereoIsAveragedWithTheInputVolume) {
  auto state = make({2, 48000});
  volume->store(0.5f);
  // Left 0.8, right 0.4, then a lone left sample: (0.8 + 0.4) / 2 * 0.5 = 0.3 and 0.8 / 2 * 0.5 = 0.2.
  std::vector<float> buffer;
  // 960 frames at 48 kHz are 20 ms, one whole chunk, so this single buffer is enough to publish a
  // level. The expected value is about -10.46 dB; one zero among 960 samples lowers it by only
  // 0.005 dB, inside the tolerance.
  for (int i = 0; i < 960; ++i) buffer.insert(buffer.end(), {0.8f, 0.4f});
  state->on_buffer(buffer, now());
  // The chunk's level is the RMS of 0.3 (one sample is the resampler's leading 0).
  EXPECT_NEAR(level->load(), 20 * std::log10(0.3), 0.02);
}

TEST_F(CaptureFixture, DeviceRatesCutTwentyMillisecondChunks) {
  struct Case {
    unsigned rate;
    std::size_t frames;  // per buffer
    int buffers;
    int chunks;
  };
  // Each buffer lasts 10 ms at its own rate (441 / 44100, 160 / 16000), so ten of them make 100
  // ms, or five chunks.
  for (const Case c : {Case{48000, 480, 10, 5}, Case{44100, 441, 10, 5}, Case{16000, 160, 10, 5}}) {
    // Replaced before make(), which hands the current pointer to the new state; packets of the
    // previous rate then cannot enter this count.
    output = std::make_shared<CaptureOutput>();
    auto state = make({1, c.rate});
    int produced = 0;
    for (int b = 0; b < c.buffers; ++b) {
      state->on_buffer(tone(c.frames, 1, c.rate, 0.3f, b * c.frames), now());
      produced += packets();
    }
    EXPECT_NEAR(produced, c.chunks, 1) << c.rate;
  }
}

TEST_F(CaptureFixture, SilenceSendsNothingAndReadsMinus120) {
  auto state = make({1, 48000});
  std::vector<float> silence(480, 0.0f);
  // Fifty buffers of 480 samples are 25 chunks. Zero input has no finite decibel value, so the
  // level reads a floor of -120.
  for (int i = 0; i < 50; ++i) state->on_buffer(silence, now());
  EXPECT_FLOAT_EQ(level->load(), -120.0f);
  EXPECT_EQ(output->speaking_edges.load(), 0u);
  // After the encoder settles, discontinuous transmission keeps it to the odd keep-alive.
  while (output->packets.pop()) {
  }
  for (int i = 0; i < 50; ++i) state->on_buffer(silence, now());
  EXPECT_LE(packets(), 3);
}

// The caller's loop sleeps until capture signals a packet: every queued packet
// signals, and a chunk that sends nothing (silence) does not.
TEST_F(CaptureFixture, AQueuedPacketSignalsTheCaller) {
  // Must exist before make(), because the links take the pointer as it is then; in the other tests
  // it stays null.
  ready = std::make_shared<PacketSignal>();
  ASSERT_GE(ready->fd(), 0);
  const auto readable = [&] {
    pollfd p{ready->fd(), POLLIN, 0};
    // A zero timeout makes this a pure check: it reports the descriptor's present state and never
    // blocks the test.
    return ::poll(&p, 1, 0) == 1;
  };
  auto state = make({1, 48000});
  std::vector<float> silence(480, 0.0f);
  for (int i = 0; i < 50; ++i) state->on_buffer(silence, now());
  while (output->packets.pop()) {
  }
  // Cleared after the drain, so that whatever is readable later was signalled by the ten chunks
  // that follow.
  ready->clear();
  for (int i = 0; i < 20; ++i) state->on_buffer(silence, now());
  // Silence may still produce a keep-alive in these chunks, so neither outcome is fixed; only the
  // agreement of signal and queue is checked.
  EXPECT_EQ(readable(), packets() > 0) << "a signal without a packet, or a packet without one";
  ready->clear();
  state->on_buffer(tone(960, 1, 48000, 0.5f), now());
  EXPECT_TRUE(readable());
  EXPECT_EQ(packets(), 1);
  ready->clear();
  EXPECT_FALSE(readable());
}

TEST_F(CaptureFixture, SpeakingFallsOnTheSixteenthQuietChunk) {
  auto state = make({1, 48000});
  std::size_t at = 0;
  // 960 samples are exactly one chunk, so each call advances the quiet count by at most one.
  const auto feed_chunk = [&](float amplitude) {
    state->on_buffer(tone(960, 1, 48000, amplitude, at), now());
    at += 960;
  };
  feed_chunk(0.5f);
  ASSERT_TRUE(output->speaking.load());
  EXPECT_EQ(output->speaking_edges.load(), 1u);
  for (int i = 0; i < 10; ++i) feed_chunk(0.001f);
  feed_chunk(0.5f);  // one loud chunk resets the count
  // 25 quiet chunks have passed by now, but only 15 in a row since the loud one, so the flag must
  // still hold; the next makes sixteen.
  for (int i = 0; i < 15; ++i) feed_chunk(0.001f);
  EXPECT_TRUE(output->speaking.load());
  feed_chunk(0.001f);
  EXPECT_FALSE(output->speaking.load());
  // One edge up and one down. The second loud chunk arrived while the flag was already set and
  // added none.
  EXPECT_EQ(output->speaking_edges.load(), 2u);
}

TEST_F(CaptureFixture, MissingPlaybackLatencyWarnsAfterAHundredChunks) {
  auto state = make({1, 48000});
  // No mixer runs on this state's processor, so no playback latency is published. 99 one-chunk
  // buffers stay one short of the warning.
  for (int i = 0; i < 99; ++i) state->on_buffer(tone(960, 1, 48000, 0.1f, i * 960), now());
  EXPECT_FALSE(state->latency_warned());
  state->on_buffer(tone(960, 1, 48000, 0.1f), now());
  EXPECT_TRUE(state->latency_warned());
}

TEST(PacketRingTest, KeepsTheNewestTen) {
  PacketRing ring;
  // Eleven pushes into ten places: packet 0, the oldest, is dropped, and 1 to 10 come out in
  // order.
  for (std::uint8_t i = 0; i < 11; ++i) ring.push(std::vector<std::uint8_t>{i, i, i});
  EXPECT_EQ(ring.dropped(), 1u);
  for (std::uint8_t i = 1; i < 11; ++i) {
    auto p = ring.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], i);
  }
  EXPECT_FALSE(ring.pop());
}

TEST(DeviceChoiceTest, ByNameElseTheDefault) {
  testing::FakeAudioHost host;
  auto mic = host.add("Mic", true, false, {1, 48000});
  auto speakers = host.add("Speakers", false, true, {2, 48000});
  auto headset = host.add("Headset", true, true, {1, 16000});
  struct Case {
    std::optional<std::string> name;
    bool input;
    // A name counts only if that device supports the wanted direction: "Mic" asked for as output
    // gives the speakers, just as the unknown "Gone" does.
    std::shared_ptr<testing::FakeAudioDevice> expected;
  };
  for (const auto& c :
       {Case{"Headset", true, headset}, Case{"Headset", false, headset}, Case{std::nullopt, true, mic},
        Case{"Gone", false, speakers}, Case{"Mic", false, speakers}, Case{"Speakers", true, mic}}) {
    auto chosen = c.input ? select_input_device(host, c.name) : select_output_device(host, c.name);
    EXPECT_EQ(chosen, c.expected) << c.name.value_or("(none)") << (c.input ? " in" : " out");
  }
  // With the listing failing, even a name that exists cannot be looked up, and the choice falls
  // back to the default input.
  host.fail_listing(true);
  EXPECT_EQ(select_input_device(host, std::string("Headset")), mic);
}

TEST(StreamLostTest, ALostDeviceWakesTheWaiterOrStaysPending) {
  rt::Runtime runtime;
  // The notifier is reached through a reference and outlives this test, so a wake-up left from
  // earlier is taken first.
  auto& lost = stream_lost(true);
  (void)lost.take_pending();
  // Nobody waits: the wake-up is kept, once.
  stream_error(StreamError{StreamErrorKind::device_not_available, "gone"}, true);
  // Two losses with nobody waiting merge into one wake-up: the first wait below returns, the
  // second runs into its 50 ms limit.
  stream_error(StreamError{StreamErrorKind::device_not_available, "gone"}, true);
  auto first = rt::block_on_ui(rt::timeout(1s, lost.wait()));
  EXPECT_TRUE(first);
  auto second = rt::block_on_ui(rt::timeout(50ms, lost.wait()));
  EXPECT_FALSE(second);
  // Under- and overruns and other errors are not a lost device.
  stream_error(StreamError{StreamErrorKind::xrun, "underrun"}, true);
  stream_error(StreamError{StreamErrorKind::other, "odd"}, true);
  EXPECT_FALSE(lost.take_pending());
  // Input and output have separate notifiers; the errors above were all reported for input.
  EXPECT_FALSE(stream_lost(false).take_pending());
}

}  // namespace
}  // namespace kestrune::media
