// The share's application-audio encoder with a capture of the test's own: 20
// ms packets out of any chunking, the tone decoded back, and its ways to end
// with the queue they close and the reason they give; the preview toggle.

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "screenshare/send.hpp"
#include "support/log_capture.hpp"

namespace kestrune::screenshare::send {
namespace {

using namespace std::chrono_literals;

const app_audio::platform::AudioTarget kTarget{app_audio::platform::AudioTarget::MatchKey{"music box"}};

class ScreenshareAudioEncode : public ::testing::Test {
 protected:
  ~ScreenshareAudioEncode() override {
    samples_.reset();
    opus_.reset();
    if (worker_.joinable()) worker_.join();
  }

  // Runs the encoder on a thread of its own; the capture it starts is the
  // test's: its sample sender lands in samples_, or starting fails with `failure`.
  void start(std::optional<Error> failure = std::nullopt) {
    auto [opus_tx, opus_rx] = rt::unbounded<OpusPacket>();
    opus_.emplace(std::move(opus_rx));
    auto given = std::make_shared<std::promise<std::optional<app_audio::SampleSender>>>();
    auto sender = given->get_future();
    AudioCaptureStarter starter = [given, failure](
                                      app_audio::platform::AudioTarget target,
                                      app_audio::SampleSender samples) -> Result<app_audio::AppAudioHandle> {
      EXPECT_EQ(target, kTarget);
      if (failure) {
        given->set_value(std::nullopt);
        return std::unexpected(*failure);
      }
      given->set_value(std::move(samples));
      return app_audio::AppAudioHandle(app_audio::platform::PlatformAudioHandle(nullptr));
    };
    worker_ = std::thread([this, opus_tx = std::move(opus_tx), starter]() mutable {
      result_ = run_audio_encode(kTarget, std::move(opus_tx), starter);
      done_ = true;
    });
    ASSERT_EQ(sender.wait_for(5s), std::future_status::ready);
    samples_ = sender.get();
  }
  void feed(std::size_t count, float value = 0.25f) { samples_->send(std::vector<float>(count, value)); }
  // The packets that come: waits for `expected` of them, then briefly for more.
  std::vector<OpusPacket> packets(std::size_t expected) {
    std::vector<OpusPacket> out;
    while (out.size() < expected) {
      auto p = opus_->recv_blocking_for(2s);
      if (!p) return out;
      out.push_back(std::move(*p));
    }
    while (auto p = opus_->recv_blocking_for(100ms)) out.push_back(std::move(*p));
    return out;
  }
  bool ends_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done_;
  }
  template <class T>
  static bool closed(rt::Receiver<T>& rx) {
    auto got = rx.recv_blocking_for(1s);
    return !got && got.error().kind == rt::RecvError::Kind::closed;
  }

  testing::LogCapture logs_{"info"};
  std::optional<rt::Receiver<OpusPacket>> opus_;
  std::optional<app_audio::SampleSender> samples_;
  Result<void> result_;  // the encoder's, once done_
  std::atomic<bool> done_{false};
  std::thread worker_;
};

TEST_F(ScreenshareAudioEncode, EveryFull1920SamplesMakeOnePacketWhateverTheChunks) {
  start();
  struct Step {
    std::size_t fed;
    std::size_t packets;
  };
  // 1,919 pending make none; the 1,920th one; 5,000 two with 1,160 left, which 760 complete.
  const Step steps[] = {{1919, 0}, {1, 1}, {5000, 2}, {759, 0}, {1, 1}, {480, 0}, {480, 0}, {960, 1}};
  for (const auto& s : steps) {
    feed(s.fed);
    const auto got = packets(s.packets);
    ASSERT_EQ(got.size(), s.packets) << "after " << s.fed;
  }
}

TEST_F(ScreenshareAudioEncode, ThePacketsDecodeBackToTheTone) {
  start();
  constexpr double kFrequency = 440.0, kAmplitude = 0.5;
  for (std::size_t chunk = 0; chunk < 100; ++chunk) {  // 1 s in 10 ms chunks
    std::vector<float> samples;
    for (std::size_t i = 0; i < 480; ++i) {
      const double t = static_cast<double>(chunk * 480 + i) / 48000.0;
      const auto v = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * t));
      samples.insert(samples.end(), {v, v});
    }
    samples_->send(std::move(samples));
  }
  const auto got = packets(50);
  ASSERT_EQ(got.size(), 50u);

  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded;
  for (const auto& packet : got) {
    EXPECT_LE(packet.size(), 4000u);
    std::vector<float> pcm(960 * 2);
    ASSERT_EQ(
        opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0),
        960);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  opus_decoder_destroy(decoder);
  // The second half second: 220 periods, at the tone's level, the same on both sides.
  int rising = 0;
  double energy = 0, side_difference = 0;
  const std::size_t from = decoded.size() / 2;
  for (std::size_t i = from; i + 2 < decoded.size(); i += 2) {
    if (decoded[i] < 0 && decoded[i + 2] >= 0) ++rising;
    energy += decoded[i] * decoded[i];
    side_difference += std::abs(decoded[i] - decoded[i + 1]);
  }
  const double frames = static_cast<double>(decoded.size() - from) / 2;
  EXPECT_NEAR(rising, 220, 2);
  EXPECT_NEAR(std::sqrt(energy / frames), kAmplitude / std::numbers::sqrt2, 0.05);
  EXPECT_LT(side_difference / frames, 0.01);
}

TEST_F(ScreenshareAudioEncode, TheCaptureEndingClosesThePacketsAndEndsWell) {
  start();
  feed(1920);
  ASSERT_EQ(packets(1).size(), 1u);
  feed(1000);  // a tail shorter than a packet is dropped
  samples_.reset();
  EXPECT_TRUE(closed(*opus_));
  ASSERT_TRUE(ends_within(1s));
  EXPECT_TRUE(result_);
  EXPECT_EQ(logs_.count("screenshare app-audio encode: capture channel disconnected, stopping"), 1u);
  EXPECT_EQ(logs_.count("error"), 0u);
}

TEST_F(ScreenshareAudioEncode, NobodyTakingPacketsStopsIdleWithinHalfASecondOrAtTheNextSend) {
  struct Case {
    bool audio_after;
    const char* line;
  };
  const Case cases[] = {
      {false, "screenshare app-audio encode: send channel closed (idle poll), stopping capture"},
      {true, "screenshare app-audio encode: send channel closed (on send), stopping capture"},
  };
  for (const auto& c : cases) {
    done_ = false;
    start();
    const auto closed_at = std::chrono::steady_clock::now();
    opus_.reset();
    if (c.audio_after) feed(1920);
    ASSERT_TRUE(ends_within(2s)) << c.line;
    worker_.join();
    if (!c.audio_after) EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 1200ms);
    EXPECT_EQ(logs_.count(c.line), 1u);
    EXPECT_TRUE(result_);
    samples_.reset();
  }
}

// A capture that cannot start closes the packets at once and is the
// encoder's error: no sound server in words of ours, the log keeping the
// system's; another failure in its own words.
TEST_F(ScreenshareAudioEncode, ACaptureThatCannotStartEndsWithItsReason) {
  struct Case {
    Error failure;
    std::string told;
  };
  const Case cases[] = {
      {Error(ErrorKind::unavailable, "cannot connect to PipeWire: Host is down", EHOSTDOWN),
       "the sound server (PipeWire) is not running"},
      {Error("failed to spawn screenshare-app-audio thread"), "failed to spawn screenshare-app-audio thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    if (worker_.joinable()) worker_.join();
    done_ = false;
    start(c.failure);
    EXPECT_TRUE(closed(*opus_));
    ASSERT_TRUE(ends_within(1s));
    worker_.join();
    ASSERT_FALSE(result_);
    EXPECT_EQ(result_.error().message(), c.told);
    EXPECT_EQ(logs_.count("screenshare app-audio encode: " + c.failure.message()), 1u);
  }
}

TEST(ScreensharePreviewToggle, FlipsOncePerPressAndEndsWhenThePressesClose) {
  for (int presses : {0, 1, 2, 3}) {
    auto [tx, rx] = rt::unbounded<std::monostate>();
    auto hidden = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ended = false;
    std::thread toggle([&, rx = std::move(rx)]() mutable {
      run_preview_toggle(std::move(rx), hidden);
      ended = true;
    });
    for (int i = 0; i < presses; ++i) tx.send({});
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended) << "it waits while the preview window lives";
    { [[maybe_unused]] auto gone = std::move(tx); }
    toggle.join();
    EXPECT_EQ(hidden->load(), presses % 2 == 1) << presses << " presses";
    EXPECT_EQ(hidden.use_count(), 1) << "the flag reference goes with the thread";
  }
}

}  // namespace
}  // namespace kestrune::screenshare::send
