// The share-audio output: the priming threshold, underruns, resampling to the
// device rate, channel mapping, gain and clamping of its data callback; the
// 500 ms cap on its queue; and the choice of output device.

#include "screenshare/share_audio_out.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "support/fake_audio.hpp"
#include "support/log_capture.hpp"

namespace kestrune::screenshare::share_audio_out {
namespace {

// Interleaved stereo frames (l0, r0, l1, r1, ...).
std::vector<float> stereo(std::size_t frames, float left, float right) {
  std::vector<float> out;
  // A frame adds two values, so a queue size is twice the frame count: 1,920 frames make 3,840
  // values.
  for (std::size_t i = 0; i < frames; ++i) out.insert(out.end(), {left, right});
  return out;
}

// A ramp of distinct values, left = i / 100000, right = -left.
std::vector<float> ramp(std::size_t frames) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    // Counting from i + 1 keeps the first frame at 0.00001 instead of zero, so it can be told from
    // silence; negating the right side makes swapped channels show.
    const float v = static_cast<float>(i + 1) / 100000.0f;
    out.insert(out.end(), {v, -v});
  }
  return out;
}

// Drives the renderer without a device: push() fills the shared queue as a session would, and
// render() stands in for the device callback. The gain is read through a shared cell.
struct Player {
  explicit Player(unsigned channels = 2, unsigned rate = 48000, float gain = 1.0f)
      : shared(std::make_shared<SharedPlayback>()),
        gain_cell(std::make_shared<rt::AtomicF32>(gain)),
        renderer(shared, gain_cell, {channels, rate}),
        channels(channels) {}

  std::vector<float> render(std::size_t frames) {
    std::vector<float> out(frames * channels, 99.0f);  // every value must be written
    renderer.render(out);
    return out;
  }
  void push(const std::vector<float>& samples) { push_samples(*shared, samples); }
  // The flag and the queue belong to the shared state, so both are read under its mutex.
  bool primed() {
    std::lock_guard lock(shared->mutex);
    return shared->primed;
  }
  // Counts single values, not frames; the tests halve it where they need stereo frames.
  std::size_t queued() {
    std::lock_guard lock(shared->mutex);
    return shared->samples.size();
  }

  std::shared_ptr<SharedPlayback> shared;
  std::shared_ptr<rt::AtomicF32> gain_cell;
  // Declared after the queue and the gain cell because members are initialised in declaration
  // order and the renderer's initialiser uses both. Moving it above them would hand it empty
  // pointers.
  PlaybackRenderer renderer;
  unsigned channels;
};

// At 48 kHz the callback plays the frame taken two device frames earlier:
// the first two frames interpolate from the initial silence.
constexpr std::size_t kLead = 2;

// Priming depends on the total queued, not on the number of pushes: 3,839 values stay silent and
// one more, 3,840, starts playback. The flag is checked before any render, so it is the push that
// sets it.
TEST(ShareAudioPriming, StartsAboveTheThresholdAndOnlyThen) {
  struct Case {
    std::vector<std::size_t> pushes;
    bool primed;
  };
  const Case cases[] = {
      {{1920}, false},       // one 20 ms frame
      {{1920, 1920}, true},  // 3,840 values
      {{3839}, false},      {{3839, 1}, true}, {{3838, 2}, true}, {{3838}, false},
  };
  for (const auto& c : cases) {
    Player p;
    // Here n is a count of values, so 1,920 of them are 960 stereo frames.
    for (std::size_t n : c.pushes) p.push(std::vector<float>(n, 0.5f));
    EXPECT_EQ(p.primed(), c.primed) << c.pushes.size() << " pushes, first " << c.pushes[0];
    // Not primed: silence, and the queue is left alone.
    const auto queued = p.queued();
    const auto out = p.render(64);
    if (!c.primed) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
      EXPECT_EQ(p.queued(), queued);
    } else {
      EXPECT_LT(p.queued(), queued);
    }
  }
}

TEST(ShareAudioCallback, PlaysPushedFramesUnchangedAndInOrderAt48k) {
  Player p;
  // 2,000 frames are 4,000 values, enough to prime in one push.
  const auto input = ramp(2000);
  p.push(input);
  // The extra kLead frames are needed for the last pushed frame to come out; input frame i is
  // heard at device frame i + 2.
  const auto out = p.render(2000 + kLead);
  for (std::size_t i = 0; i < kLead * 2; ++i) EXPECT_EQ(out[i], 0.0f);
  // Compared exactly, not within a float tolerance: at a step of 1 the interpolation has to give
  // back the sample itself.
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i + kLead * 2], input[i]) << i;
}

TEST(ShareAudioCallback, ChannelMappingGainAndClamp) {
  struct Case {
    const char* name;
    unsigned channels;
    float gain;
    float left, right;
    std::vector<float> frame;  // what one device frame plays once primed
  };
  // Worked values: mono with gain 2 turns 0.4 and 0.2 into 0.8 and 0.4, whose mean is 0.6; with
  // gain 4 the mean of 2.0 and 2.0 is cut to 1.0. In stereo 1.5 and -3.0 are cut to 1.0 and -1.0.
  const Case cases[] = {
      {"mono averages", 1, 1.0f, 0.5f, -0.5f, {0.0f}},
      {"mono after gain", 1, 2.0f, 0.4f, 0.2f, {0.6f}},
      {"mono clamps the mean", 1, 4.0f, 0.5f, 0.5f, {1.0f}},
      {"stereo", 2, 1.0f, 0.25f, -0.75f, {0.25f, -0.75f}},
      {"stereo clamps each side", 2, 1.0f, 1.5f, -3.0f, {1.0f, -1.0f}},
      {"gain 2 clips full scale", 2, 2.0f, 1.0f, -1.0f, {1.0f, -1.0f}},
      {"gain 2 doubles", 2, 2.0f, 0.25f, -0.125f, {0.5f, -0.25f}},
      {"gain 0 is silent", 2, 0.0f, 0.5f, 0.5f, {0.0f, 0.0f}},
      {"six channels: the rest silent", 6, 1.0f, 0.5f, -0.25f, {0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    Player p(c.channels, 48000, c.gain);
    p.push(stereo(4000, c.left, c.right));
    const auto out = p.render(100);
    // Device frame 50 is well past the two lead-in frames, so it carries the steady value. With
    // six channels it starts at index 300.
    for (std::size_t ch = 0; ch < c.channels; ++ch)
      EXPECT_FLOAT_EQ(out[50 * c.channels + ch], c.frame[ch]) << c.name << ", channel " << ch;
  }
}

// A muted share has to keep consuming, or turning the gain up again would play stale audio. 500
// device frames take about 1,000 of the 4,000 values; the bound of 3,200 leaves 100 frames of
// slack.
TEST(ShareAudioCallback, GainZeroStillDrainsTheQueue) {
  Player p(2, 48000, 0.0f);
  p.push(stereo(2000, 0.5f, 0.5f));
  const auto out = p.render(500);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_LT(p.queued(), 4000u - 2 * 400);
}

// The step is the number of source frames per device frame, 48,000 divided by the device rate. At
// 96 kHz, 9,600 device frames times 0.5 take 4,800 source frames; at 44.1 kHz one second of output
// takes 48,000.
TEST(ShareAudioResampling, DeviceRatesConsumeSourceFramesAtTheirPace) {
  struct Case {
    unsigned rate;
    double step;
    std::size_t device_frames;      // played
    std::size_t expected_consumed;  // stereo source frames taken
  };
  const Case cases[] = {
      {48000, 1.0, 4800, 4800},
      {96000, 0.5, 9600, 4800},
      {44100, 48000.0 / 44100.0, 44100, 48000},
  };
  for (const auto& c : cases) {
    Player p(2, c.rate);
    EXPECT_DOUBLE_EQ(p.renderer.step(), c.step);
    // Pushed in 20 ms frames, as a session does, staying ahead of the device.
    std::size_t consumed = 0, pushed = 0;
    for (std::size_t played = 0; played < c.device_frames;) {
      // The top-up keeps the queue between two limits: 20,000 values are far more than one render
      // of 441 frames uses, and at most 1,918 above that stays below the 48,000 cap. Were anything
      // dropped by the cap, it would be counted as consumed below.
      while (p.queued() < 20000) {
        p.push(stereo(960, 0.1f, 0.1f));
        pushed += 960;
      }
      const std::size_t n = std::min<std::size_t>(441, c.device_frames - played);
      p.render(n);
      played += n;
    }
    // Whatever was pushed and is no longer queued was taken by the renderer; the queue holds
    // values, hence the division by two.
    consumed = pushed - p.queued() / 2;
    EXPECT_NEAR(static_cast<double>(consumed), static_cast<double>(c.expected_consumed), 3.0) << c.rate;
  }
}

// At a step of 0.5 every second device frame falls halfway between two source frames, so the jump
// from 0.0 to 0.8 passes through 0.4. The first push alone, 2,000 values, does not prime; the
// second does.
TEST(ShareAudioResampling, At96kEachSourceFrameSpansTwoDeviceFrames) {
  Player p(2, 96000);
  p.push(stereo(1000, 0.0f, 0.0f));
  p.push(stereo(1000, 0.8f, 0.8f));
  const auto out = p.render(4400);
  // Between the two runs the output passes through their midpoint.
  std::vector<float> left;
  for (std::size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  // The first run is all zeros, so the first value above zero is the midpoint itself.
  const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v > 0.0f; });
  ASSERT_NE(first, left.end());
  EXPECT_FLOAT_EQ(*first, 0.4f);
  EXPECT_FLOAT_EQ(*(first + 1), 0.8f);
}

TEST(ShareAudioUnderrun, RunsDryMidBufferFadesWithinAFrameAndWaitsForARefill) {
  Player p;
  p.push(stereo(960, 0.5f, 0.5f));
  p.push(stereo(960, 0.5f, 0.5f));
  const auto out = p.render(4000);
  // Played for 3,840 values, then one frame of glide, then silence.
  EXPECT_FLOAT_EQ(out[2 * 1000], 0.5f);
  // The last pushed frame, index 1919, is heard at device frame 1921; frame 1922 is already
  // silent.
  EXPECT_FLOAT_EQ(out[2 * (1920 + kLead - 1)], 0.5f);
  EXPECT_FLOAT_EQ(out[2 * (1920 + kLead)], 0.0f);
  EXPECT_TRUE(std::all_of(out.begin() + 2 * (1920 + kLead), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_FALSE(p.primed());
  EXPECT_EQ(p.queued(), 0u);
  // Fewer than 3,840 values do not restart playback, and stay queued.
  p.push(stereo(1000, 0.5f, 0.5f));
  const auto quiet = p.render(500);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(p.queued(), 2000u);
  // 2,000 values are still waiting, so these 2,000 bring the queue to 4,000 and playback starts
  // again.
  p.push(stereo(1000, 0.5f, 0.5f));
  EXPECT_TRUE(p.primed());
  EXPECT_FLOAT_EQ(p.render(100)[2 * 50], 0.5f);
}

// 1,920 whole frames and one lone value make 3,841. The lone value is source frame 1920, heard at
// device frame 1922, and silence follows it.
TEST(ShareAudioUnderrun, AnOddLastSamplePlaysLeftWithASilentRight) {
  Player p;
  std::vector<float> samples = stereo(1920, 0.5f, 0.5f);
  samples.push_back(0.75f);
  p.push(samples);
  EXPECT_TRUE(p.primed());
  const auto out = p.render(1940);
  const std::size_t last = 1920 + kLead;  // the device frame that plays the lone sample
  EXPECT_FLOAT_EQ(out[2 * last], 0.75f);
  EXPECT_FLOAT_EQ(out[2 * last + 1], 0.0f);
  EXPECT_FLOAT_EQ(out[2 * (last + 1)], 0.0f);
  EXPECT_FALSE(p.primed());
}

TEST(ShareAudioCap, KeepsTheNewest500msDroppingTheOldestWholeFrames) {
  Player p;
  EXPECT_EQ(kMaxQueued, 48000u);  // 24,000 stereo frames
  // 30,000 frames of a ramp: the first 6,000 go.
  p.push(ramp(20000));
  // Of these 30,000 frames the newest 24,000 stay, so playback begins at ramp frame 6,000, whose
  // left value is 0.06001. Nothing of the first push is left.
  p.push(ramp(30000));  // a burst: the queue keeps its newest 24,000 frames
  EXPECT_EQ(p.queued(), kMaxQueued);
  const auto out = p.render(24000 + kLead);
  const auto all = ramp(30000);
  EXPECT_EQ(out[2 * kLead], all[2 * 6000]);
  EXPECT_EQ(out[2 * kLead + 1], all[2 * 6000 + 1]);  // left and right keep their places
  EXPECT_EQ(out.back(), all.back());
}

// 47,998 values plus 3 make 48,001, one over the cap. Two are dropped, leaving 47,999, because
// removing a single value would shift every later right sample into a left place.
TEST(ShareAudioCap, AnOddOverflowDropsAWholeFrame) {
  Player p;
  p.push(stereo(23999, 0.1f, -0.1f));
  std::vector<float> tail = {0.9f, -0.9f, 0.3f};  // 48,001 values: one frame and a half too many
  p.push(tail);
  EXPECT_EQ(p.queued(), kMaxQueued - 1);
  const auto out = p.render(3);
  EXPECT_FLOAT_EQ(out[2 * kLead], 0.1f);
  EXPECT_FLOAT_EQ(out[2 * kLead + 1], -0.1f);
}

// ---------------------------------------------------------------------------
// Opening the output on the device layer

class ShareAudioDevices : public ::testing::Test {
 protected:
  // Declared first, since the devices below are created through it. The two flags after a name say
  // whether the device is an input and an output; the braces give its channels and rate.
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  std::shared_ptr<testing::FakeAudioDevice> headset = host->add("Headset", true, true, {1, 44100});
  std::shared_ptr<testing::FakeAudioDevice> mic = host->add("USB Mic", true, false, {1, 48000});
  std::shared_ptr<rt::AtomicF32> gain = std::make_shared<rt::AtomicF32>(1.0f);

  ShareAudioDevices() { host->set_default_output(speakers); }
  // An empty name means that no output device was chosen in the settings.
  static models::AudioSettings with_output(std::optional<std::string> name) {
    models::AudioSettings settings;
    settings.output_device = std::move(name);
    return settings;
  }
};

TEST_F(ShareAudioDevices, ChoosesTheOutputByExactNameElseTheDefault) {
  struct Case {
    std::optional<std::string> name;
    bool listing_fails;
    std::shared_ptr<testing::FakeAudioDevice> expected;
  };
  // A name that matches no output, or a listing that fails, falls back to the default output and
  // is not an error.
  const Case cases[] = {
      {"Headset", false, headset},    {std::nullopt, false, speakers},
      {"headset", false, speakers},                                  // case counts
      {"Unplugged", false, speakers}, {"USB Mic", false, speakers},  // not an output
      {"Headset", true, speakers},
  };
  for (const auto& c : cases) {
    host->fail_listing(c.listing_fails);
    // The count runs on across cases and the speakers are opened in several of them, so the
    // difference is checked, not the total.
    const int before = c.expected->opened();
    auto out = ShareAudioOut::create(*host, with_output(c.name), gain);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(c.expected->opened(), before + 1) << c.name.value_or("(none)");
  }
}

// With no match by name and no default to fall back on, creation fails.
TEST_F(ShareAudioDevices, NoOutputDevice) {
  host->set_default_output(nullptr);
  auto out = ShareAudioOut::create(*host, with_output("Nothing here"), gain);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "no output device");
}

TEST_F(ShareAudioDevices, AStreamTheDeviceRefusesIsTheLayersError) {
  speakers->fail_open("snd_pcm_open default: Device or resource busy");
  auto out = ShareAudioOut::create(*host, with_output(std::nullopt), gain);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "snd_pcm_open default: Device or resource busy");
}

TEST_F(ShareAudioDevices, PlaysPushedAudioAtTheDeviceFormatAndLogsStreamErrors) {
  testing::LogCapture logs("error");
  auto out = ShareAudioOut::create(*host, with_output("Headset"), gain);
  ASSERT_TRUE(out);
  auto* stream = headset->stream();
  ASSERT_NE(stream, nullptr);
  // 8,000 values at once are enough to prime, so the first drain already plays sound.
  out->push(stereo(4000, 0.5f, 0.1f));
  const auto played = stream->drain(441, {});
  ASSERT_EQ(played.size(), 441u);  // mono at 44.1 kHz
  // The headset is mono, so each value is the mean of 0.5 and 0.1.
  EXPECT_FLOAT_EQ(played[200], 0.3f);
  stream->raise({media::StreamErrorKind::other, "broken pipe"});
  ASSERT_EQ(logs.count("share-audio output"), 1u);
  EXPECT_EQ(
      logs.lines()[0],
      "error kestrune_client::screenshare::share_audio_out: screenshare: audio device layer error on the "
      "share-audio output: broken pipe");
  // The stream goes on after an error.
  EXPECT_FLOAT_EQ(stream->drain(10, {})[5], 0.3f);
}

// The inner block ends the output's life; its destructor has to close the stream, which the device
// then no longer reports.
TEST_F(ShareAudioDevices, DroppingTheOutputClosesTheStream) {
  {
    auto out = ShareAudioOut::create(*host, with_output(std::nullopt), gain);
    ASSERT_TRUE(out);
    EXPECT_NE(speakers->stream(), nullptr);
  }
  EXPECT_EQ(speakers->stream(), nullptr);
}

}  // namespace
}  // namespace kestrune::screenshare::share_audio_out
