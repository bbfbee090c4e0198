// The resampler and the playback mixer: interpolation, device rates,
// channels, volume and clamping, the far-end feed and the latency hand-off.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "media/peers.hpp"
#include "media/playback.hpp"
#include "media/resampler.hpp"
#include "rt/atomic_f32.hpp"

namespace kestrune::media {
namespace {

// Sends ramps, constants and tones through the resampler, the mixer and the peer map, where the
// exact output can be worked out by hand. Mixer::on_buffer is called as a device callback would
// call it: it takes 48 kHz samples from the peers' queues, sums them, applies the volume and
// converts to the device's rate and channels. A peer's queue is filled either directly, by
// constant_peer, or from packets given to insert_packet, which pass through the jitter buffer and
// a decoder. The mixer also reports its latency through the processor it shares with the fixture.
TEST(LinearResamplerTest, UnitStepRepeatsTheInputOneSampleLate) {
  LinearResampler r(1.0);
  std::vector<float> out;
  r.process(std::vector<float>{1, 2, 3}, out);
  // The resampler keeps its last sample between calls: this one appends 3, held back from the
  // first block, and then 4, while 5 stays inside.
  r.process(std::vector<float>{4, 5}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4}));
  r.process({}, out);  // nothing changes
  EXPECT_EQ(out.size(), 5u);
}

TEST(LinearResamplerTest, RatesGiveTheExpectedCountsAndInterpolate) {
  struct Case {
    double in_rate, out_rate;
    std::size_t block, blocks;
  };
  for (const Case c : {Case{44100, 48000, 441, 100}, Case{48000, 44100, 480, 100},
                       Case{96000, 48000, 960, 50}, Case{16000, 48000, 160, 100}}) {
    LinearResampler r(c.in_rate / c.out_rate);
    std::vector<float> out;
    std::vector<float> block(c.block);
    for (std::size_t b = 0; b < c.blocks; ++b) {
      // Each sample's value is its index over the whole run, so a phase slip where two blocks meet
      // shows up as a wrong value.
      for (std::size_t i = 0; i < c.block; ++i) block[i] = static_cast<float>(b * c.block + i);  // a ramp
      r.process(block, out);
    }
    // For 44100 to 48000 this is 441 * 100 * 48000 / 44100 = 48000 samples.
    const double expected = static_cast<double>(c.block * c.blocks) * c.out_rate / c.in_rate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 2.0) << c.in_rate << " -> " << c.out_rate;
    // A ramp stays a ramp, one input sample late.
    for (std::size_t i = 1; i < out.size(); ++i) {
      // At 96000 to 48000 the step is 2, so output 3 must be 3 * 2 - 1 = 5. The tolerance grows
      // with the value because floats near 48000 lie about 0.004 apart, too coarse for a fixed
      // 1e-3.
      const double expected = i * (c.in_rate / c.out_rate) - 1.0;
      // Before input sample 0 there is only the leading zero and no ramp: at 44100 to 48000,
      // output 1 would be expected at -0.08.
      if (expected >= 0) ASSERT_NEAR(out[i], expected, 1e-6 * expected + 1e-3) << i;
    }
  }
}

struct MixerFixture : ::testing::Test {
  PeerMap peers = make_peer_map();
  std::shared_ptr<rt::AtomicF32> volume = std::make_shared<rt::AtomicF32>(1.0f);
  std::shared_ptr<AudioProcessor> processor = AudioProcessor::create(ProcessingSettings{});
  // The latency is the distance from the callback time to the playback time; a negative value puts
  // playback before the callback.
  StreamTimes at(double latency_ms) {
    auto now = AudioClock::now();
    return {now, now + std::chrono::microseconds(static_cast<long>(latency_ms * 1000))};
  }
  // A peer whose queue holds a constant, refilled from a jitter buffer that plays nothing.
  void constant_peer(const std::string& mid, float value) {
    ASSERT_TRUE(add_peer(peers, mid, 111));
    std::lock_guard lock(peers->mutex);
    auto& p = peers->peers.at(mid);
    p.queue.fill(value);
    // Position 0 with a full length marks the whole frame as unread, so the short buffers of these
    // tests never reach the jitter buffer.
    p.queue_pos = 0;
    p.queue_len = kFrame10;
  }
};

TEST_F(MixerFixture, FirstFrameIsSilentThenTheMixLagsOneSample) {
  constant_peer("a", 0.25f);
  constant_peer("b", 0.125f);
  Mixer mixer({1, 48000}, peers, volume, processor);
  std::vector<float> out(4);
  mixer.on_buffer(out, at(10));
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 0.375f);  // both peers summed
  EXPECT_FLOAT_EQ(out[3], 0.375f);
}

TEST_F(MixerFixture, VolumeClampsAndEveryChannelCarriesTheSample) {
  constant_peer("a", 0.6f);
  // 0.6 * 2.0 = 1.2, which must be limited to 1.0 rather than passed on.
  volume->store(2.0f);
  Mixer mixer({6, 48000}, peers, volume, processor);
  // Three interleaved frames of six channels. Frame 0 is the resampler's leading zero, so the
  // checks start at index 6 and 12.
  std::vector<float> out(6 * 3);
  mixer.on_buffer(out, at(10));
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_FLOAT_EQ(out[6 + c], 1.0f);
    EXPECT_FLOAT_EQ(out[12 + c], 1.0f);
  }
}

TEST_F(MixerFixture, AtDeviceRate44100OneSecondConsumes48000SamplesAndFeeds100FarEndFrames) {
  Mixer mixer({2, 44100}, peers, volume, processor);  // an empty map: silence, still a far-end feed
  // The step is the number of 48 kHz samples consumed per device frame, about 1.088 here.
  EXPECT_NEAR(mixer.step(), 48000.0 / 44100.0, 1e-12);
  std::vector<float> out(441 * 2);
  for (int i = 0; i < 100; ++i) {
    mixer.on_buffer(out, at(10));
    for (float v : out) ASSERT_EQ(v, 0.0f);
  }
  // 44100 device frames consume 48000 mixed samples, or 100 far-end frames of 480. The last one
  // may still be incomplete; the next line checks that less than a frame is left waiting.
  EXPECT_NEAR(static_cast<double>(mixer.render_frames()), 100.0, 1.0);
  EXPECT_LT(mixer.render_pending(), kFrame10);
}

TEST_F(MixerFixture, LatencyIsSmoothedAndPublished) {
  Mixer mixer({1, 48000}, peers, volume, processor);
  std::vector<float> out(480);
  mixer.on_buffer(out, at(20));
  // The first measurement is taken as it is; smoothing starts with the second.
  EXPECT_NEAR(*mixer.latency_ms(), 20.0f, 0.01f);
  EXPECT_TRUE(processor->latency_known.load());
  EXPECT_NEAR(processor->playback_latency_us.load(), 20000u, 10);
  // 20 + 0.05 * (40 - 20) = 21.
  mixer.on_buffer(out, at(40));
  EXPECT_NEAR(*mixer.latency_ms(), 21.0f, 0.01f);  // 5 % of the way
  mixer.on_buffer(out, at(-5));                    // a playback time in the past counts as 0
  EXPECT_NEAR(*mixer.latency_ms(), 21.0f * 0.95f, 0.01f);
}

TEST_F(MixerFixture, GainZeroSilencesAPeerButItsSpeakingStillShows) {
  ASSERT_TRUE(add_peer(peers, "rx0", 111));
  {
    std::lock_guard lock(peers->mutex);
    peers->peers.at("rx0").gain = 0.0f;
  }
  // Feed a loud tone as Opus through the real decoder path.
  auto encoder = OpusEncoderHandle::create(false);
  ASSERT_TRUE(encoder);
  std::vector<float> pcm(kFrame20);
  std::array<std::uint8_t, 1500> packet{};
  Mixer mixer({1, 48000}, peers, volume, processor);
  std::vector<float> out(480);
  float peak = 0;
  bool speaking = false;
  // Each round adds one 20 ms packet and plays two 10 ms buffers, so supply and playback keep
  // pace.
  for (int i = 0; i < 30; ++i) {
    for (std::size_t s = 0; s < kFrame20; ++s)
      pcm[s] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * (i * 960.0 + s) / 48000));
    const int n = encoder->encode(pcm, packet);
    insert_packet(peers, "rx0", static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 960), 1, 111,
                  std::span<const std::uint8_t>(packet.data(), static_cast<std::size_t>(n)));
    mixer.on_buffer(out, at(10));
    mixer.on_buffer(out, at(10));
    for (float v : out) peak = std::max(peak, std::abs(v));
    // Held only to the end of this round, so it is released before the next packet is inserted and
    // mixed.
    std::lock_guard lock(peers->mutex);
    // Collected over all rounds, since the flag need not be set in the first ones. Speech is
    // judged apart from the gain, so a muted peer can still show as speaking.
    speaking = speaking || peers->peers.at("rx0").speaking;
  }
  EXPECT_EQ(peak, 0.0f);
  EXPECT_TRUE(speaking);
}

TEST(PeerMapTest, UnknownMidIsIgnoredAndAddingTwiceLeavesAFreshPeer) {
  auto peers = make_peer_map();
  const std::uint8_t payload[] = {1, 2, 3};
  // A packet for an unknown peer must not create an entry.
  insert_packet(peers, "nobody", 1, 0, 1, 111, payload);
  EXPECT_TRUE(peers->peers.empty());
  ASSERT_TRUE(add_peer(peers, "rx0", 111));
  {
    std::lock_guard lock(peers->mutex);
    peers->peers.at("rx0").gain = 0.3f;
    peers->peers.at("rx0").speaking = true;
  }
  // The second add replaces the peer's state: the gain returns to 1.0 and the speaking flag is
  // cleared.
  ASSERT_TRUE(add_peer(peers, "rx0", 111));
  std::lock_guard lock(peers->mutex);
  ASSERT_EQ(peers->peers.size(), 1u);
  EXPECT_EQ(peers->peers.at("rx0").gain, 1.0f);
  EXPECT_FALSE(peers->peers.at("rx0").speaking);
}

TEST(PeerMapTest, SpeakingNeedsAVoicedFrameAtTheThresholdAndHolds30Frames) {
  struct Case {
    float amplitude;
    bool speaks;
  };
  // RMS of a constant is the constant itself.
  for (const Case c : {Case{0.02f, true}, Case{0.0199f, false}}) {
    auto peers = make_peer_map();
    ASSERT_TRUE(add_peer(peers, "rx0", 7));
    auto& peer = peers->peers.at("rx0");
    // A decoder stand-in that returns a constant frame for every packet.
    struct Constant final : AudioDecoder {
      float v;
      explicit Constant(float value) : v(value) {}
      unsigned sample_rate() const override { return 48000; }
      unsigned channels() const override { return 1; }
      Result<std::size_t> decode(std::span<const std::uint8_t> payload, std::span<float> out) override {
        // An empty payload yields silence, so only real packets carry the test amplitude.
        std::fill_n(out.begin(), kFrame20, payload.empty() ? 0.0f : v);
        return kFrame20;
      }
    };
    // Registered under 7, the number also given to add_peer and insert_packet, so the one-byte
    // payloads reach this decoder.
    peer.jitter->register_decoder(7, std::make_unique<Constant>(c.amplitude));
    const std::uint8_t payload[] = {9};
    // Four packets of 960 samples last eight 10 ms frames; the remaining rounds have no packets to
    // play.
    for (int i = 0; i < 4; ++i)
      insert_packet(peers, "rx0", static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 960), 1, 7,
                    payload);
    const auto now = AudioClock::now();
    bool ever = false;
    int last_voiced = -1, fell = -1;
    for (int f = 0; f < 80; ++f) {
      // Marking the queue as used up makes each refill fetch a new frame, so one round stands for
      // 10 ms without a mixer.
      peer.queue_pos = peer.queue_len;  // consumed
      refill_if_empty("rx0", peer, now);
      ever = ever || peer.speaking;
      if (peer.quiet_frames == 0) last_voiced = f;
      // Records only the first fall after speech. 80 rounds leave room for the eight voiced frames
      // and the 31 after them.
      if (ever && !peer.speaking && fell < 0) fell = f;
    }
    EXPECT_EQ(ever, c.speaks) << c.amplitude;
    // Concealment never counts as voice: the flag falls on the 31st frame after the last voiced one.
    if (c.speaks) EXPECT_EQ(fell - last_voiced, 31);
  }
}

}  // namespace
}  // namespace kestrune::media
