// A screen share end to end through the fake forwarding unit: the send
// session on its own "screenshare-send" thread with a test encoder that
// sends numbered access units, a consumer of the unit that receives them
// (in order, and all of them at 5 % loss through RTX), a PLI from the
// consumer that reaches the encoder as the keyframe flag, share audio, a
// listen party, and the ends: the stop signal, the signalling's errors and
// time-outs, each closing what was produced and sending `Ended` once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/portal.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_session.hpp"
#include "screenshare/share_rtc.hpp"
#include "support/fake_sfu.hpp"
#include "support/log_capture.hpp"
#include "support/rtc_endpoint.hpp"
#include "support/sfu_link.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::send {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeSfu;
namespace krtc = kestrune::rtc;

constexpr std::size_t kUnitSize = 3000;  // three FU-A fragments each

// One access unit whose first slice carries its number.
std::vector<std::uint8_t> numbered_unit(std::uint32_t number, bool idr) {
  std::vector<std::uint8_t> au = {0, 0, 0, 1, static_cast<std::uint8_t>(idr ? 0x65 : 0x41)};
  for (int shift : {24, 16, 8, 0}) au.push_back(static_cast<std::uint8_t>(number >> shift));
  au.resize(4 + kUnitSize, 0x5A);
  return au;
}

// The test encoder: a numbered access unit every 20 ms, an IDR when the
// keyframe flag was set, until nobody takes them or `count` are sent. While
// `held`, it waits after the first unit (a test that needs a consumer to see
// the stream from its start lets it go once the consumer is there).
struct TestEncoder {
  std::atomic<int> started{0};
  std::atomic<std::uint32_t> sent{0};
  std::atomic<std::uint32_t> keyframes{0};
  std::atomic<bool> held{false};
  std::uint32_t count = 100000;

  Result<void> run(rt::Sender<EncodedFrame> frames, const KeyframeFlag& keyframe) {
    ++started;
    for (std::uint32_t n = 1; n <= count; ++n) {
      const bool idr = n == 1 || keyframe->exchange(false);
      keyframes += idr;
      if (!frames.send(EncodedFrame{numbered_unit(n, idr), idr, std::chrono::steady_clock::now()})) break;
      sent = n;
      std::this_thread::sleep_for(20ms);
      while (held && !frames.is_closed()) std::this_thread::sleep_for(5ms);
    }
    return {};
  }
};

// The consumer side: a receive transport on the unit, consuming one
// producer, on a thread of its own that pumps its connection.
class Consumer {
 public:
  ~Consumer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void start(std::unique_ptr<krtc::Rtc> rtc, std::uint32_t ssrc) {
    ssrc_ = ssrc;
    endpoint_.set_rtc(std::move(rtc));
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(mutex_);
          if (pli_) {
            (void)endpoint_.rtc().request_keyframe(ssrc_, false);
            pli_ = false;
          }
          endpoint_.pump();
          for (auto& e : endpoint_.events)
            if (auto* m = std::get_if<krtc::rtc_event::Media>(&e)) note(*m);
          endpoint_.events.clear();
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  testing::RtcEndpoint& endpoint() { return endpoint_; }
  void ask_keyframe() {
    std::lock_guard lock(mutex_);
    pli_ = true;
  }
  // Access-unit numbers in the order their first packet arrived, and the IDR ones.
  std::vector<std::uint32_t> numbers() const {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  std::vector<std::uint32_t> idrs() const {
    std::lock_guard lock(mutex_);
    return idrs_;
  }
  std::uint64_t audio_packets() const {
    std::lock_guard lock(mutex_);
    return audio_;
  }

 private:
  void note(const krtc::rtc_event::Media& m) {
    if (m.payload_type != FakeSfu::kH264PayloadType) {
      ++audio_;
      return;
    }
    if (m.payload.size() < 2) return;
    // A first fragment (FU-A with its start bit) or a single NAL unit starts the unit's number.
    std::size_t at = 0;
    std::uint8_t type = 0;
    if ((m.payload[0] & 0x1F) == 28 && (m.payload[1] & 0x80)) {
      at = 2;
      type = m.payload[1] & 0x1F;
    } else if ((m.payload[0] & 0x1F) != 28) {
      at = 1;
      type = m.payload[0] & 0x1F;
    } else {
      return;
    }
    if (m.payload.size() < at + 4) return;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = n << 8 | m.payload[at + i];
    numbers_.push_back(n);
    if (type == 5) idrs_.push_back(n);
  }

  testing::RtcEndpoint endpoint_;
  std::uint32_t ssrc_ = 0;
  std::atomic<bool> stop_{false};
  bool pli_ = false;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> numbers_, idrs_;
  std::uint64_t audio_ = 0;
  std::thread thread_;
};

struct ShareSession : ::testing::Test {
  rt::Runtime runtime;
  testing::LogCapture log{"info"};
  std::unique_ptr<testing::FakeServer> server =
      std::make_unique<testing::FakeServer>(testing::FakeServer::Options::plain());
  std::unique_ptr<FakeSfu> sfu = std::make_unique<FakeSfu>(*server);
  testing::SfuLink share_link;
  std::optional<rt::OneshotSender<>> stop;
  std::optional<rt::Receiver<SendEvent>> events;
  std::vector<SendEvent> seen;
  std::shared_ptr<TestEncoder> encoder = std::make_shared<TestEncoder>();
  std::shared_ptr<std::atomic<int>> now_playing_started = std::make_shared<std::atomic<int>>(0);
  // Each audio encoder sends this many packets of 20 ms, then ends.
  std::size_t audio_packets = 100000;
  std::size_t ended_before = 0;
  rt::SessionThreads shares;  // the share's thread

  ~ShareSession() override {
    stop.reset();
    shares.join_all();
  }

  SendWorkers workers(std::chrono::milliseconds limit = 10s) {
    SendWorkers w;
    w.encode = [encoder = encoder](ScreenShareConfig, SnapshotSink, rt::Sender<EncodedFrame> frames,
                                   KeyframeFlag keyframe, rt::Sender<SendEvent>,
                                   const desktop::portal::Stop&) {
      return encoder->run(std::move(frames), keyframe);
    };
    w.audio_encode = [count = audio_packets](app_audio::platform::AudioTarget,
                                             rt::Sender<std::vector<std::uint8_t>> opus) -> Result<void> {
      for (std::size_t i = 0; i < count; ++i) {
        if (!opus.send(std::vector<std::uint8_t>(120, static_cast<std::uint8_t>(i)))) return {};
        std::this_thread::sleep_for(20ms);
      }
      return {};
    };
    w.now_playing = [started = now_playing_started](std::optional<rt::Sender<std::string>>, std::string,
                                                    std::optional<std::string>,
                                                    rt::Receiver<std::monostate>) { ++*started; };
    w.reply_limit = limit;
    return w;
  }

  static ScreenShareConfig video_config() {
    ScreenShareConfig config;
    config.settings.bitrate_kbps = 2500;
    config.title = "Planning";
    config.source_name = "Screen 1";
    return config;
  }

  void start(ScreenShareConfig config, SendWorkers w) {
    share_link.open(*server);
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [events_tx, events_rx] = rt::unbounded<SendEvent>();
    stop.emplace(std::move(stop_tx));
    events.emplace(std::move(events_rx));
    spawn_screenshare_send(shares,
                           {std::move(config), "share-session", "c1", std::move(*share_link.inbox), events_tx,
                            share_link.out, std::move(stop_rx)},
                           std::move(w));
    share_link.inbox.reset();
  }
  std::size_t ended() {
    while (events)
      if (auto e = events->try_recv())
        seen.push_back(std::move(*e));
      else
        break;
    std::size_t n = 0;
    for (const auto& e : seen) n += std::holds_alternative<send_event::Ended>(e);
    return n;
  }
  // The error of the last `Ended` seen.
  std::optional<std::string> ended_error() {
    (void)ended();
    for (auto e = seen.rbegin(); e != seen.rend(); ++e)
      if (auto* end = std::get_if<send_event::Ended>(&*e)) return end->error;
    return std::nullopt;
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return rt::run_ui_until(done, limit);
  }
  // The unit got `n` "close_producer" requests: they travel the websocket
  // after `Ended` has been queued, so they are waited for; none more come.
  bool closes(std::size_t n) {
    wait([&] { return sfu->requests("close_producer").size() >= n; }, 2s);
    wait([] { return false; }, 100ms);
    return sfu->requests("close_producer").size() == n;
  }
  // The unit's id of the share's producer of `kind`, once it exists.
  std::string producer(const std::string& kind) { return testing::wait_for_producer(*sfu, kind); }

  // A consumer of `producer_id` on its own connection to the unit.
  std::unique_ptr<Consumer> consume(const std::string& producer_id, bool video) {
    auto consumer = std::make_unique<Consumer>();
    auto* link = &consumer_links.emplace_back();
    link->open(*server);
    voice::send_ws(link->out,
                   {{"action", "create_recv_transport"}, {"session_id", "viewer"}, {"channel_id", "c1"}});
    auto created = link->next("transport_created");
    if (!created) return nullptr;
    voice::TransportInfo transport{(*created)["id"], (*created)["ice_parameters"],
                                   (*created)["ice_candidates"], (*created)["dtls_parameters"]};
    auto rtc =
        rtc::build_video_rtc(consumer->endpoint().address(), transport, "v1", std::nullopt,
                             FakeSfu::kH264PayloadType, FakeSfu::kRtxPayloadType, FakeSfu::kOpusPayloadType);
    if (!rtc) return nullptr;
    voice::send_ws(link->out, {{"action", "connect_transport"},
                               {"session_id", "viewer"},
                               {"transport_id", transport.id},
                               {"dtls_parameters", voice::fingerprint_json((*rtc)->local_fingerprint())}});
    if (!link->next("transport_connected")) return nullptr;
    voice::send_ws(link->out, {{"action", "consume"},
                               {"session_id", "viewer"},
                               {"transport_id", transport.id},
                               {"producer_id", producer_id},
                               {"rtp_capabilities", json::object()}});
    auto consumed = link->next("consumed");
    if (!consumed) return nullptr;
    const auto& encoding = (*consumed)["rtp_parameters"]["encodings"][0];
    const std::uint32_t ssrc = encoding["ssrc"];
    std::optional<std::uint32_t> rtx;
    if (encoding.contains("rtx")) rtx = encoding["rtx"]["ssrc"].get<std::uint32_t>();
    if (!video) (*rtc)->declare_media("a1", krtc::MediaKind::audio);
    if (!(*rtc)->expect_receive_stream(video ? "v1" : "a1", ssrc, /*nack=*/video, rtx)) return nullptr;
    consumer->start(std::move(*rtc), ssrc);
    return consumer;
  }
  std::list<testing::SfuLink> consumer_links;
};

bool increasing(const std::vector<std::uint32_t>& v) {
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}

TEST_F(ShareSession, FramesReachAConsumerInOrderPliBringsAKeyframeStopClosesAndEnds) {
  start(video_config(), workers());
  const std::string video = producer("video");
  ASSERT_FALSE(video.empty());
  auto consumer = consume(video, true);
  ASSERT_TRUE(consumer);
  ASSERT_TRUE(wait([&] { return consumer->numbers().size() >= 20; }, 15s)) << consumer->numbers().size();
  const auto first = consumer->numbers();
  EXPECT_TRUE(increasing(first)) << ::testing::PrintToString(first);

  // The consumer's PLI goes through the unit to the share, whose encoder makes an IDR.
  const auto keyframes_before = encoder->keyframes.load();
  consumer->ask_keyframe();
  ASSERT_TRUE(wait([&] { return encoder->keyframes > keyframes_before; }, 5s));
  EXPECT_GE(sfu->counters().plis, 1u);
  ASSERT_TRUE(wait([&] { return !consumer->idrs().empty() && consumer->idrs().back() > first.back(); }, 5s));
  EXPECT_EQ(log.count("screenshare: send received keyframe request (PLI)"), 1u);

  // What the session told the unit.
  const auto produces = sfu->requests("produce");
  ASSERT_EQ(produces.size(), 1u);
  const json& produce = produces[0];
  EXPECT_EQ(produce["session_id"], "share-session");
  EXPECT_EQ(produce["kind"], "video");
  EXPECT_EQ(produce["source"], "screenshare");
  EXPECT_EQ(produce["title"], "Planning");
  EXPECT_EQ(produce["source_name"], "Screen 1");
  EXPECT_FALSE(produce.contains("audio_only"));
  EXPECT_EQ(produce["rtp_parameters"],
            rtc::video_produce_params(FakeSfu::kH264PayloadType,
                                      produce["rtp_parameters"]["encodings"][0]["ssrc"]));
  const auto caps = sfu->requests("get_rtp_capabilities");
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0], (json{{"action", "get_rtp_capabilities"},
                           {"session_id", "share-session"},
                           {"channel_id", "c1"},
                           {"kind", "video"}}));
  EXPECT_EQ(log.count("screenshare: send transport up, producing H.264 (pt 102)"), 1u);
  EXPECT_EQ(log.count("screenshare: send transport connected (ICE + DTLS up)"), 1u);
  EXPECT_EQ(log.count("screenshare: first encoded frame queued for paced send"), 1u);
  EXPECT_EQ(encoder->started, 1);

  // Stop: the producer is closed, then `Ended`, once; the encoder stops at its next hand-off.
  stop->send();
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 5s));
  ASSERT_TRUE(wait([&] { return !sfu->counters().closed_producers.empty(); }, 5s));
  EXPECT_EQ(sfu->counters().closed_producers, std::vector<std::string>{video});
  const auto closes = sfu->requests("close_producer");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], (json{{"action", "close_producer"}, {"channel_id", "c1"}, {"producer_id", video}}));
  shares.join_all();
  EXPECT_EQ(ended(), 1u);
  EXPECT_EQ(log.count("screenshare send session"), 0u);  // a stop is no failure
  const auto sent = encoder->sent.load();
  wait([] { return false; }, 100ms);
  EXPECT_LE(encoder->sent.load(), sent + 1);
}

TEST_F(ShareSession, FivePercentLossTowardTheConsumerIsRecoveredByRtx) {
  sfu->impair(0.05, 0.02);
  encoder->count = 150;
  encoder->held = true;  // the stream goes on once the consumer is there, however slow its start
  start(video_config(), workers());
  auto consumer = consume(producer("video"), true);
  encoder->held = false;
  ASSERT_TRUE(consumer);
  // The encoder ends after its last unit; the share ends with it ("the capture ended").
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 20s));
  const auto sorted = [&] {
    auto numbers = consumer->numbers();
    std::ranges::sort(numbers);
    return numbers;
  };
  // The last repairs come after the end: waited for until every unit from the first seen is in.
  (void)wait(
      [&] {
        const auto numbers = sorted();
        return !numbers.empty() && numbers.back() >= 149u &&
               std::size_t{numbers.back() - numbers.front()} + 1 == numbers.size();
      },
      10s);
  auto numbers = sorted();
  ASSERT_FALSE(numbers.empty());
  // Everything from the first unit the consumer saw to the last arrived, each
  // once. (The loop ends when the frames end, so the last unit may stay unsent.)
  const std::uint32_t from = numbers.front(), to = numbers.back();
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = from; n <= to; ++n) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_LT(from, 60u);
  EXPECT_GE(to, 149u);
  EXPECT_GT(consumer->endpoint().rtc().counters().recovered, 0u);
  EXPECT_EQ(log.count("screenshare send session: the capture ended"), 1u);
  EXPECT_TRUE(closes(1));
}

TEST_F(ShareSession, VideoWithShareAudio) {
  auto config = video_config();
  config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
  start(config, workers());
  const std::string audio = producer("audio");
  const std::string video = producer("video");
  ASSERT_FALSE(audio.empty());
  auto listener = consume(audio, false);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(wait([&] { return listener->audio_packets() >= 10; }, 10s));
  const auto produces = sfu->requests("produce");
  ASSERT_EQ(produces.size(), 2u);
  EXPECT_EQ(produces[0]["kind"], "video");
  const json& a = produces[1];
  EXPECT_EQ(a["kind"], "audio");
  EXPECT_EQ(a["audio_only"], false);
  EXPECT_TRUE(a["title"].is_null());
  EXPECT_TRUE(a["source_name"].is_null());
  EXPECT_EQ(a["rtp_parameters"], rtc::share_audio_produce_params(
                                     FakeSfu::kOpusPayloadType, a["rtp_parameters"]["encodings"][0]["ssrc"]));
  EXPECT_EQ(log.count("screenshare: send transport up, producing H.264 (pt 102) + app audio (Opus)"), 1u);
  EXPECT_EQ(*now_playing_started, 0);
  stop->send();
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 5s));
  ASSERT_TRUE(wait([&] { return sfu->counters().closed_producers.size() == 2; }, 5s));
  EXPECT_EQ(sfu->counters().closed_producers, (std::vector<std::string>{video, audio}));
}

TEST_F(ShareSession, ListenPartyIsAudioOnlyAndEndsWithItsAudio) {
  audio_packets = 50;  // one second of audio, then the capture ends
  auto config = video_config();
  config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
  config.audio_only = true;
  start(config, workers());
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 10s));
  const auto produces = sfu->requests("produce");
  ASSERT_EQ(produces.size(), 1u);
  EXPECT_EQ(produces[0]["kind"], "audio");
  EXPECT_EQ(produces[0]["audio_only"], true);
  EXPECT_EQ(produces[0]["title"], "Planning");
  EXPECT_EQ(produces[0]["source_name"], "Screen 1");
  EXPECT_EQ(encoder->started, 0);
  EXPECT_EQ(*now_playing_started, 1);
  EXPECT_GT(sfu->counters().audio_received, 10u);
  EXPECT_EQ(log.count("screenshare: send transport up, listen party (app audio only)"), 1u);
  // The audio thread held the frame queue's only sender: its end ended the loop.
  EXPECT_EQ(log.count("screenshare send session: the capture ended"), 1u);
  EXPECT_TRUE(closes(1));
}

// A listen party whose audio cannot be captured ends with that reason for
// the window, not with a capture that merely ended.
TEST_F(ShareSession, AListenPartyWhoseAudioCannotStartEndsWithItsReason) {
  auto config = video_config();
  config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
  config.audio_only = true;
  SendWorkers w = workers();
  w.audio_encode = [](app_audio::platform::AudioTarget,
                      rt::Sender<std::vector<std::uint8_t>>) -> Result<void> {
    return fail(Error(ErrorKind::unavailable, "the sound server (PipeWire) is not running"));
  };
  start(config, std::move(w));
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 10s));
  EXPECT_EQ(ended_error(), "the sound server (PipeWire) is not running");
  EXPECT_TRUE(closes(1)) << "the audio producer is closed";
}

// Setup failures: each ends the share with its log line and one `Ended`;
// what was produced before the failure is closed.
TEST_F(ShareSession, SetupFailuresEndTheShare) {
  struct Case {
    const char* name;
    std::function<void(FakeSfu&)> script;
    bool audio;
    std::string line;
    std::size_t closes;
  };
  const Case cases[] = {
      {"capabilities refused", [](FakeSfu& s) { s.fail_next("get_rtp_capabilities", "busy"); }, false,
       "screenshare send session: expected rtp_capabilities, server error: busy", 0},
      {"no H.264", [](FakeSfu& s) { s.offer_codecs(true, false); }, false,
       "screenshare send session: no H.264 codec in server capabilities", 0},
      {"no Opus for share audio", [](FakeSfu& s) { s.offer_codecs(false, true); }, true,
       "screenshare send session: no Opus codec in server capabilities", 0},
      {"transport refused", [](FakeSfu& s) { s.fail_next("create_send_transport", "full"); }, false,
       "screenshare send session: expected transport_created, server error: full", 0},
      {"connect never answered", [](FakeSfu& s) { s.ignore_next("connect_transport", FakeSfu::kAnyone); },
       false, "screenshare send session: timed out waiting for transport_connected", 0},
      {"video produce refused", [](FakeSfu& s) { s.fail_next("produce", "no room"); }, false,
       "screenshare send session: expected produced, server error: no room", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfu->offer_codecs(true, true);
    c.script(*sfu);
    auto config = video_config();
    if (c.audio)
      config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
    ended_before = ended();
    start(config, workers(500ms));
    ASSERT_TRUE(wait([&] { return ended() == ended_before + 1; }, 5s));
    EXPECT_EQ(log.count(c.line), 1u);
    EXPECT_EQ("screenshare send session: " + ended_error().value_or(""), c.line) << "the window says why";
    EXPECT_TRUE(closes(c.closes));
    EXPECT_EQ(encoder->started, 0);
    shares.join_all();
  }
}

TEST_F(ShareSession, AProducerMadeBeforeALaterFailureIsClosed) {
  auto config = video_config();
  config.audio = app_audio::platform::AudioTarget{app_audio::platform::AudioTarget::AllExceptSelf{}};
  // The video "produce" is answered; the audio one gets an error.
  sfu->fail_after("produce", 1, "no audio here");
  start(config, workers());
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 5s));
  EXPECT_EQ(
      log.count("screenshare send session: expected produced (share audio), server error: no audio here"),
      1u);
  // The video producer was closed; the audio one never existed.
  EXPECT_EQ(sfu->requests("produce").size(), 2u);
  EXPECT_TRUE(closes(1));
  EXPECT_EQ(sfu->counters().closed_producers.size(), 1u);
  EXPECT_TRUE(sfu->producer_ids("video").empty());
  EXPECT_EQ(encoder->started, 0);
}

// An encoder still waiting on the system's share dialog when the share ends
// is told to stop waiting, as quit's stop tells it.
TEST_F(ShareSession, TheEndOfTheShareEndsAnEncoderWaitingOnTheDialog) {
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  SendWorkers w = workers();
  w.encode = [waiting](ScreenShareConfig, SnapshotSink, rt::Sender<EncodedFrame>, KeyframeFlag,
                       rt::Sender<SendEvent>, const desktop::portal::Stop& dialog) -> Result<void> {
    *waiting = true;
    while (!dialog.pulled()) std::this_thread::sleep_for(5ms);
    return fail(Error::cancelled("portal request stopped"));
  };
  start(video_config(), std::move(w));
  ASSERT_TRUE(wait([&] { return waiting->load(); }, 10s));
  stop->send();
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 5s));
  auto encoding = [] {
    const auto names = rt::running_thread_names();
    return std::ranges::find(names, "screenshare-encode") != names.end();
  };
  EXPECT_TRUE(wait([&] { return !encoding(); }, 2s)) << "the encoder still waits on the dialog";
  EXPECT_EQ(log.count("screenshare encode: ended by a stop"), 1u);
}

// A capture that cannot start (no portal, no PipeWire) ends the share with
// its reason for the window, and closes what the unit made; the user's own
// cancel in the system dialog ends it without one.
TEST_F(ShareSession, AnEncoderThatCannotStartEndsTheShareWithItsReason) {
  struct Case {
    Error error;
    std::optional<std::string> told;
  };
  for (const auto& c :
       {Case{Error(ErrorKind::unavailable, "no desktop portal is running"), "no desktop portal is running"},
        Case{Error::cancelled("cancelled in the system dialog"), std::nullopt}}) {
    SCOPED_TRACE(c.error.message());
    SendWorkers w = workers();
    w.encode = [error = c.error](ScreenShareConfig, SnapshotSink, rt::Sender<EncodedFrame>, KeyframeFlag,
                                 rt::Sender<SendEvent>,
                                 const desktop::portal::Stop&) -> Result<void> { return fail(error); };
    const auto closed_before = sfu->requests("close_producer").size();
    ended_before = ended();
    start(video_config(), std::move(w));
    ASSERT_TRUE(wait([&] { return ended() == ended_before + 1; }, 5s));
    EXPECT_EQ(ended_error(), c.told);
    EXPECT_TRUE(closes(closed_before + 1)) << "the video producer is closed";
    shares.join_all();
  }
}

TEST_F(ShareSession, CancelWhileWaitingForAReply) {
  sfu->ignore_next("create_send_transport", FakeSfu::kAnyone);
  start(video_config(), workers());
  ASSERT_TRUE(wait([&] { return !sfu->requests("create_send_transport").empty(); }, 5s));
  stop->send();
  ASSERT_TRUE(wait([&] { return ended() == 1; }, 5s));
  EXPECT_EQ(log.count("screenshare send session cancelled"), 1u);
  EXPECT_EQ(log.count("screenshare send session:"), 0u);
}

}  // namespace
}  // namespace kestrune::screenshare::send
