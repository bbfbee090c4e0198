// The application-audio encoder on the real capture: "pw-cat" plays a tone
// on a PipeWire daemon of the test's own, and the encoder's Opus packets
// decode back to that tone; letting the packets go stops the capture.

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>

#include "screenshare/send.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/pipewire_nodes.hpp"
#include "support/wav_file.hpp"

namespace kestrune::screenshare::send {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kTone = 1000.0;

TEST(ScreenshareAudioEncodeCapture, AnApplicationsToneArrivesAsOpusPackets) {
  testing::PipeWireDaemon daemon;
  if (daemon.missing()) GTEST_SKIP() << *daemon.missing() << " is not installed";
  const auto pw_cat = testing::PipeWireDaemon::find_program("pw-cat");
  if (!pw_cat) GTEST_SKIP() << "pw-cat is not installed";
  ASSERT_TRUE(daemon.ready()) << daemon.report();
  testing::LogCapture logs("info");

  const fs::path wav = daemon.dir() / "tone.wav";
  testing::write_stereo_wav(wav, 20, [](std::uint32_t i) {
    return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * i / 48000.0));
  });
  testing::ChildProcess player({*pw_cat, "--playback", "--properties",
                                "{ node.name = \"kt-tone\" application.name = \"Tone Player\" }",
                                wav.string()});
  ASSERT_TRUE(testing::wait_for_pipewire_node(
      [](const testing::PipeWireNode& n) { return n.prop("node.name") == "kt-tone"; }));

  auto [opus_tx, opus_rx] = rt::unbounded<OpusPacket>();
  std::thread encoder([opus_tx = std::move(opus_tx)]() mutable {
    (void)run_audio_encode({app_audio::platform::AudioTarget::MatchKey{"tone player"}}, std::move(opus_tx));
  });

  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  // One second of audio after the first packet that carries sound.
  std::vector<float> left;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (left.size() < 48000 && std::chrono::steady_clock::now() < end) {
    auto packet = opus_rx.recv_blocking_for(500ms);
    if (!packet) continue;
    std::vector<float> pcm(960 * 2);
    ASSERT_EQ(opus_decode_float(decoder, packet->data(), static_cast<opus_int32>(packet->size()), pcm.data(),
                                960, 0),
              960);
    float peak = 0;
    for (float v : pcm) peak = std::max(peak, std::abs(v));
    if (left.empty() && peak < 0.25f) continue;
    for (std::size_t i = 0; i < pcm.size(); i += 2) left.push_back(pcm[i]);
  }
  opus_decoder_destroy(decoder);
  ASSERT_EQ(left.size(), 48000u) << "too few packets with sound";
  // The period between rising zero crossings: 48 samples at 1 kHz (the
  // median, so that a gap in the capture's stream does not count).
  std::vector<std::size_t> periods;
  std::optional<std::size_t> last;
  for (std::size_t i = 1; i < left.size(); ++i) {
    if (!(left[i - 1] < 0 && left[i] >= 0)) continue;
    if (last) periods.push_back(i - *last);
    last = i;
  }
  ASSERT_GT(periods.size(), 900u);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  EXPECT_NEAR(static_cast<double>(periods[periods.size() / 2]), 48.0, 1.0);

  // Nobody takes the packets any more: the encoder stops its capture.
  { [[maybe_unused]] auto gone = std::move(opus_rx); }
  encoder.join();
  EXPECT_EQ(logs.count("screenshare app-audio encode: send channel closed ("), 1u);
  EXPECT_EQ(logs.count("screenshare app-audio: sending quit signal to pipewire audio thread"), 1u);
}

}  // namespace
}  // namespace kestrune::screenshare::send
