// Listen-along end to end through the fake forwarding unit: a listen party
// on its "screenshare-send" thread sends a 1 kHz tone as Opus, the listener
// on its "listen-party" thread plays it on the fake output device; the stop
// closes the consumer, and an "error" answer to the connect ends the session.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "media/opus.hpp"
#include "rt/runtime.hpp"
#include "screenshare/listen.hpp"
#include "screenshare/send_session.hpp"
#include "support/fake_audio.hpp"
#include "support/fake_sfu.hpp"
#include "support/log_capture.hpp"
#include "support/sfu_link.hpp"
#include "support/tone.hpp"

namespace kestrune::screenshare::listen {
namespace {

using testing::tone_share;

using namespace std::chrono_literals;

// 20 ms Opus packets of a stereo 1 kHz tone, until nobody takes them.
void send_tone(rt::Sender<std::vector<std::uint8_t>> opus) {
  auto encoder = media::OpusEncoderHandle::create_stereo_audio();
  ASSERT_TRUE(encoder);
  // One packet is 960 stereo frames, 20 ms at 48 kHz, so the interleaved buffer holds 1920 floats.
  std::vector<float> pcm(960 * 2);
  std::vector<std::uint8_t> packet(4000);
  for (std::uint64_t frame = 0;; frame += 960) {
    // The phase comes from frame + i and not from i alone, so the sine runs on from packet to
    // packet without a jump.
    for (std::size_t i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] =
          0.3f * static_cast<float>(std::sin(2 * M_PI * 1000 * (frame + i) / 48000));
    const int n = encoder->encode(pcm, packet);
    // A packet with n of 0 or less is skipped and the loop goes on. A failed send is the loop's
    // one way out, so this function returns after the receiving side has gone.
    if (n > 0 && !opus.send(std::vector<std::uint8_t>(packet.begin(), packet.begin() + n))) return;
    std::this_thread::sleep_for(20ms);
  }
}

// The party and the listener each have their own link to the same fake server, their own stop and
// their own thread group. A test calls start_party() first, since it returns the producer id that
// start_listener() needs.
struct ListenShare : ::testing::Test {
  rt::Runtime runtime;
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  std::unique_ptr<testing::FakeServer> server =
      std::make_unique<testing::FakeServer>(testing::FakeServer::Options::plain());
  std::unique_ptr<testing::FakeSfu> sfu = std::make_unique<testing::FakeSfu>(*server);
  testing::SfuLink share_link, listen_link;
  std::optional<rt::OneshotSender<>> share_stop, listen_stop;
  std::optional<rt::Receiver<std::monostate>> ended;
  rt::SessionThreads listeners;
  rt::SessionThreads shares;  // the share's thread

  ListenShare() {
    host->set_default_output(speakers);
    speakers->run_in_real_time();
  }
  // The joins wait for threads that need a signal to finish, so both stop senders are dropped
  // first. No test sends share_stop, so dropping it is what tells the share to end; joining first
  // would leave send_tone() running and the destructor waiting.
  ~ListenShare() override {
    listen_stop.reset();
    share_stop.reset();
    listeners.join_all();
    shares.join_all();
  }

  std::string start_party() {
    share_link.open(*server);
    send::SendWorkers workers;
    workers.audio_encode = [](app_audio::platform::AudioTarget,
                              rt::Sender<std::vector<std::uint8_t>> opus) -> Result<void> {
      send_tone(std::move(opus));
      return {};
    };
    workers.now_playing = [](std::optional<rt::Sender<std::string>>, std::string, std::optional<std::string>,
                             rt::Receiver<std::monostate>) {};
    send::ScreenShareConfig config;
    config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
    config.audio_only = true;
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    share_stop.emplace(std::move(stop_tx));
    // Only the sending half of the event channel is kept. The receiving half dies with the
    // temporary pair at the end of this statement, so nobody reads the share's events here.
    send::spawn_screenshare_send(shares,
                                 {std::move(config), "party-session", "c1", std::move(*share_link.inbox),
                                  rt::unbounded<send::SendEvent>().first, share_link.out, std::move(stop_rx)},
                                 std::move(workers));
    return testing::wait_for_producer(*sfu, "audio");
  }
  void start_listener(const std::string& producer) {
    listen_link.open(*server);
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [ended_tx, ended_rx] = rt::unbounded<std::monostate>();
    listen_stop.emplace(std::move(stop_tx));
    ended.emplace(std::move(ended_rx));
    ASSERT_TRUE(spawn_listener(listeners, ListenArgs{.session_id = "listen-session",
                                                     .channel_id = "c1",
                                                     .producer_id = producer,
                                                     .audio = {},
                                                     .audio_host = host,
                                                     .ended = std::move(ended_tx),
                                                     .volume = std::make_shared<rt::AtomicF32>(1.0f),
                                                     .inbox = std::move(*listen_link.inbox),
                                                     .ws = listen_link.out,
                                                     .stop = std::move(stop_rx)}));
  }
  // Needs start_listener() to have filled ended first. It looks at the queue's size and takes
  // nothing out, so it can be asked again.
  bool wait_ended() {
    return rt::run_ui_until([&] { return ended->size() > 0; }, 15s);
  }
};

TEST_F(ListenShare, TheHostsToneIsPlayedAndTheStopClosesTheConsumer) {
  testing::LogCapture log;
  start_listener(start_party());
  ASSERT_TRUE(rt::run_ui_until([&] { return speakers->recorded().size() >= 48000; }, 15s));
  // The copy is taken once, so both iterators below belong to the same vector while the device may
  // still be recording. At least 48000 values are there, so stepping back 24000 from the end stays
  // in range and leaves out the start-up.
  std::vector<float> played = speakers->recorded();
  std::vector<float> last(played.end() - 24000, played.end());  // the last half second
  EXPECT_GT(tone_share(last, 1000), 0.5);
  EXPECT_EQ(log.count("listen: tuned in to"), 1u);
  listen_stop->send();
  ASSERT_TRUE(wait_ended());
  ASSERT_TRUE(rt::run_ui_until([&] { return listen_link.sent("close_consumer") == 1; }, 5s));
  EXPECT_EQ(log.count("listen session:"), 0u) << "a stop is not an error";
}

TEST_F(ListenShare, AnErrorAnswerToTheConnectEndsTheSession) {
  testing::LogCapture log;
  const auto producer = start_party();
  // Armed after start_party() has returned, when the share is already producing, so the refusal
  // meets the listener's connect and not the share's.
  sfu->fail_next("connect_transport", "bad fingerprint");
  start_listener(producer);
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(log.count("listen session: connect_transport failed: bad fingerprint"), 1u);
  // The refusal comes before any consume, so there is no consumer to close.
  EXPECT_EQ(listen_link.sent("close_consumer"), 0u);
}

}  // namespace
}  // namespace kestrune::screenshare::listen
