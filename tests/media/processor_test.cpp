// The processing settings onto the voice-processing engine, when the engine
// is reconfigured, the stream delay, the echo-path reset and the gate ramps.

#include <gtest/gtest.h>

#include <vector>

#include "media/processor.hpp"

namespace kestrune::media {
namespace {

using models::NoiseSuppressionLevel;
using models::NsEngine;

// Checks the path from settings to engine twice: as a plain mapping through engine_settings, and
// through an AudioProcessor, whose configurations() count reveals each time the engine was set up
// again. The helper starts from default settings and lets a lambda change them by reference, so
// each case names only what differs. The gate is tested apart, on chunks of ones, where each
// output sample equals the gain applied to it.
ProcessingSettings with(auto change) {
  ProcessingSettings s;
  change(s);
  return s;
}

TEST(EngineMappingTest, ModulesFollowTheSettings) {
  struct Case {
    const char* name;
    ProcessingSettings s;
    // True for the configuration made at creation, where choosing the neural engine does not yet
    // turn the engine's own modules off.
    bool initial;
    bool aec, ns, agc;
    // The level is reported even when suppression is off: 1 by default, 2 for high, 3 for very
    // high.
    int level;
  };
  const Case cases[] = {
      {"defaults", ProcessingSettings{}, false, true, true, true, 1},
      {"all off", with([](auto& s) { s.echo_cancellation = s.noise_suppression = s.agc_enabled = false; }),
       false, false, false, false, 1},
      {"very high", with([](auto& s) { s.noise_suppression_level = NoiseSuppressionLevel::very_high; }),
       false, true, true, true, 3},
      // Neural suppression: the engine runs neither suppressor nor gain control.
      {"neural", with([](auto& s) { s.ns_engine = NsEngine::deep_filter; }), false, true, false, false, 1},
      // Neural chosen but suppression off: gain control stays in the engine.
      {"neural, no suppression", with([](auto& s) {
         s.ns_engine = NsEngine::deep_filter;
         s.noise_suppression = false;
       }),
       false, true, false, true, 1},
      // The first configuration goes by the two flags alone.
      {"neural at creation", with([](auto& s) { s.ns_engine = NsEngine::deep_filter; }), true, true, true,
       true, 1},
  };
  for (const auto& c : cases) {
    const auto e = engine_settings(c.s, c.initial);
    EXPECT_EQ(e.echo_canceller, c.aec) << c.name;
    EXPECT_EQ(e.echo_metrics, c.aec) << c.name;
    EXPECT_EQ(e.noise_suppressor, c.ns) << c.name;
    EXPECT_EQ(e.gain_control, c.agc) << c.name;
    EXPECT_EQ(e.noise_level, c.level) << c.name;
    EXPECT_FALSE(e.high_pass_filter) << c.name;
    EXPECT_EQ(e.agc_target_level_dbfs, 8) << c.name;
    EXPECT_EQ(e.agc_compression_gain_db, 24) << c.name;
    EXPECT_TRUE(e.agc_limiter) << c.name;
  }
  // Supplies the gain control that the neural case above leaves out of the main engine, without a
  // second echo canceller or suppressor.
  const auto post = post_suppression_settings();
  EXPECT_TRUE(post.gain_control);
  EXPECT_FALSE(post.echo_canceller || post.noise_suppressor);
}

TEST(AudioProcessorTest, ReconfiguresOnlyOnChangeAndClampsTheDelay) {
  auto p = AudioProcessor::create(ProcessingSettings{});
  // Creation itself counts as the first configuration.
  EXPECT_EQ(p->configurations(), 1u);
  const auto classic = classic_form(ProcessingSettings{});
  EXPECT_EQ(p->last(), classic);
  // The delay is taken on every frame, even when the settings are unchanged. The last one, 900, is
  // held to 500, and -3 on its own below becomes 0.
  for (int delay : {-3, 40, 900}) p->begin_capture_frame(classic, delay);
  EXPECT_EQ(p->configurations(), 1u);  // unchanged settings
  EXPECT_EQ(p->stream_delay_ms(), 500);
  p->begin_capture_frame(classic, -3);
  EXPECT_EQ(p->stream_delay_ms(), 0);
  auto louder = classic;
  louder.noise_suppression_level = NoiseSuppressionLevel::high;
  p->begin_capture_frame(louder, 10);
  EXPECT_EQ(p->configurations(), 2u);
  EXPECT_EQ(p->applied().noise_level, 2);
  // A neural-mode capture reconfigures the first time.
  auto neural = neural_form(with([](auto& s) { s.ns_engine = NsEngine::deep_filter; }));
  p->begin_capture_frame(neural, 10);
  EXPECT_EQ(p->configurations(), 3u);
  EXPECT_FALSE(p->applied().noise_suppressor);
}

TEST(AudioProcessorTest, EchoPathResetOnlyWithEchoCancellation) {
  auto on = AudioProcessor::create(ProcessingSettings{});
  // Set by hand so that the reset clearing it can be seen.
  on->latency_known.store(true);
  on->reset_echo_path();
  EXPECT_FALSE(on->latency_known.load());
  EXPECT_EQ(on->configurations(), 3u);  // off, then on again: a fresh canceller
  EXPECT_TRUE(on->applied().echo_canceller);

  auto off = AudioProcessor::create(with([](auto& s) { s.echo_cancellation = false; }));
  off->latency_known.store(true);
  off->reset_echo_path();
  // With no canceller there is nothing to reset, so neither the flag nor the engine is touched.
  EXPECT_TRUE(off->latency_known.load());
  EXPECT_EQ(off->configurations(), 1u);
}

TEST(AudioProcessorTest, ProcessesTenMillisecondFrames) {
  auto p = AudioProcessor::create(ProcessingSettings{});
  // 480 samples are 10 ms at 48 kHz.
  std::vector<float> frame(480, 0.1f);
  EXPECT_TRUE(p->process_render(frame));
  EXPECT_TRUE(p->process_capture(frame));
}

TEST(GateTest, OpensWithinTenMillisecondsAndFadesOverSixteenChunks) {
  Gate gate;
  std::vector<float> chunk(960, 1.0f);
  gate.apply(true, chunk);
  // The gate starts closed and moves by 1/480 per sample, so the first sample already has one step
  // of gain and the one at index 479 reaches 1. The second half of the chunk stays there.
  EXPECT_NEAR(chunk[0], 1.0f / 480, 1e-6);
  EXPECT_NEAR(chunk[479], 1.0f, 1e-5);  // a full swing takes 480 samples
  EXPECT_FLOAT_EQ(chunk[959], 1.0f);
  std::vector<float> targets;
  // Each closed chunk lowers the target by 1/16, so after chunk i it is 1 - (i + 1) / 16: 0.9375
  // first, 0.0625 at index 14 and 0 at 15. The seventeenth goes one past the end of the fade.
  for (int i = 0; i < 17; ++i) {
    std::vector<float> quiet(960, 1.0f);
    gate.apply(false, quiet);
    targets.push_back(gate.target());
    // A drop of 1/16 takes 30 samples at 1/480 each, so the gain has settled on the target well
    // before the chunk ends.
    EXPECT_NEAR(quiet.back(), gate.target(), 1e-5) << i;
  }
  EXPECT_FLOAT_EQ(targets[0], 0.9375f);
  EXPECT_FLOAT_EQ(targets[1], 0.875f);
  EXPECT_FLOAT_EQ(targets[14], 0.0625f);
  EXPECT_FLOAT_EQ(targets[15], 0.0f);
  // Speech again: the hold resets and the ramp goes back up.
  std::vector<float> again(960, 1.0f);
  gate.apply(true, again);
  EXPECT_EQ(gate.hold, 0u);
  // Even from fully closed, the 480-sample climb fits inside this 960-sample chunk.
  EXPECT_FLOAT_EQ(again.back(), 1.0f);
}

}  // namespace
}  // namespace kestrune::media
