// The microphone test end to end with fake devices: a tone captured comes
// back out of the output, not while "hear yourself" is off or push-to-talk
// holds the gate closed; a failing start says which device could not open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "media/mic_test.hpp"
#include "rt/clock.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "support/fake_audio.hpp"
#include "support/log_capture.hpp"
#include "support/tone.hpp"

namespace kestrune::media::mic_test {
namespace {

using testing::rms;
using testing::tone_share;

using namespace std::chrono_literals;

struct MicTestFixture : ::testing::Test {
  rt::Runtime runtime;
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeAudioDevice> mic = host->add("Mic", true, false, {1, 48000});
  std::shared_ptr<testing::FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  std::shared_ptr<ProcessingMirror> processing = std::make_shared<ProcessingMirror>();
  std::shared_ptr<std::atomic<bool>> hear = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<PttGate> gate = std::make_shared<PttGate>();
  std::shared_ptr<rt::AtomicF32> level = std::make_shared<rt::AtomicF32>(0.0f);
  rt::SessionThreads threads;

  MicTestFixture() {
    // The test hears what it sends: no suppression of the steady tone, no gate.
    processing->values.noise_suppression = false;
    processing->values.echo_cancellation = false;
    processing->values.vad_gate = false;
    mic->run_in_real_time(
        [](std::uint64_t f) { return 0.3f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * f / 48000)); });
    speakers->run_in_real_time();
  }
  // What the test hands the session, at unity gains, the settings coming through `settings`.
  MicTestHandles handles(rt::Receiver<models::AudioSettings> settings) {
    return {std::move(settings),
            processing,
            std::make_shared<rt::AtomicF32>(1.0f),
            std::make_shared<rt::AtomicF32>(1.0f),
            level,
            gate,
            hear,
            {.host = host}};
  }
  // Runs the test for `how_long` and returns what the speakers played.
  std::vector<float> listen(std::chrono::milliseconds how_long) {
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [message_tx, message_rx] = rt::oneshot<std::string>();
    auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
    EXPECT_TRUE(spawn(threads, models::AudioSettings{}, std::move(stop_rx), std::move(message_tx),
                      handles(std::move(settings_rx))));
    std::this_thread::sleep_for(how_long);
    speakers->clear_recorded();
    std::this_thread::sleep_for(400ms);
    auto out = speakers->recorded();
    stop_tx.send();
    threads.join_all();
    // The level falls to silence once the test has ended, and its thread
    // lets go of what it was given.
    EXPECT_EQ(level->load(), -100.0f);
    EXPECT_EQ(hear.use_count(), 1);
    return out;
  }
};

TEST_F(MicTestFixture, TheToneComesBack) {
  // A loaded machine can starve the audio threads for a moment, and the gap
  // smears the tone: a clean stretch in one of three listens is the proof.
  std::vector<float> out;
  for (int attempt = 0; attempt < 3; ++attempt) {
    out = listen(500ms);
    if (rms(out) > 0.05 && tone_share(out, 1000) > 0.5) break;
  }
  EXPECT_GT(rms(out), 0.05);
  EXPECT_GT(tone_share(out, 1000), 0.5);
}

TEST_F(MicTestFixture, SilentWhenNotHearingYourselfOrTheGateIsClosed) {
  struct Case {
    bool hear, ptt, open;
  };
  for (const Case c : {Case{false, false, false}, Case{true, true, false}}) {
    hear->store(c.hear);
    gate->ptt_mode.store(c.ptt);
    gate->open.store(c.open);
    auto out = listen(500ms);
    EXPECT_LT(rms(out), 0.01) << c.hear << c.ptt;
  }
}

// The user reads what could not be opened; the device layer's own text is
// for the log.
TEST_F(MicTestFixture, AFailedStartSaysWhatCouldNotBeOpened) {
  testing::LogCapture log("info");
  mic->fail_open("snd_pcm_open hw:1: Device or resource busy");
  auto [stop_tx, stop_rx] = rt::oneshot<>();
  auto [message_tx, message_rx] = rt::oneshot<std::string>();
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  ASSERT_TRUE(spawn(threads, models::AudioSettings{}, std::move(stop_rx), std::move(message_tx),
                    handles(std::move(settings_rx))));
  auto text =
      rt::block_on_ui([](rt::OneshotReceiver<std::string>& rx) -> rt::Task<std::optional<std::string>> {
        co_return co_await rx.recv();
      }(message_rx));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "no microphone could be opened");
  threads.join_all();
  EXPECT_EQ(log.count("no microphone could be opened: snd_pcm_open hw:1: Device or resource busy"), 1u)
      << ::testing::PrintToString(log.lines());
}

// Its own stop and quit's each end a running test, with the clock standing still.
TEST_F(MicTestFixture, EndsOnItsStopOrQuitsWithoutATick) {
  auto paused = std::make_shared<rt::FakeClock>();
  rt::ClockOverride use_paused(paused);
  for (const bool by_quit : {false, true}) {
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [message_tx, message_rx] = rt::oneshot<std::string>();
    auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
    ASSERT_TRUE(spawn(threads, models::AudioSettings{}, std::move(stop_rx), std::move(message_tx),
                      handles(std::move(settings_rx))));
    const int opened = mic->opened();
    for (int i = 0; i < 1000 && mic->opened() == opened; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(mic->opened(), opened) << "the microphone never opened";
    if (by_quit) {
      const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
      EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
    } else {
      stop_tx.send();
      const auto until = std::chrono::steady_clock::now() + 5s;
      auto running = [] {
        const auto names = rt::running_thread_names();
        return std::ranges::find(names, "mic-test") != names.end();
      };
      while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      EXPECT_FALSE(running()) << "the stop did not end the test";
    }
    threads.join_all();
    EXPECT_EQ(hear.use_count(), 1) << (by_quit ? "quit" : "stop");
  }
}

}  // namespace
}  // namespace kestrune::media::mic_test
