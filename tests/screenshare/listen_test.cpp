// Listen-along's signalling against scripted replies: the requests it sends,
// the failures that end it and whether the consumer is closed, the stop, and
// the time limit of every wait. The session runs on the test's own thread;
// the WebRTC transport is real but never connects.
#include <gtest/gtest.h>

#include <optional>

#include "rt/runtime.hpp"
#include "screenshare/listen.hpp"
#include "screenshare/viewer_signalling.hpp"
#include "signalling_script.hpp"
#include "support/fake_audio.hpp"
#include "support/log_capture.hpp"

namespace kestrune::screenshare::listen {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using scripted::connected;
using scripted::created;
using scripted::error;

// Leaving out one codec makes a reply that the session must turn down. A test also expects the
// Opus payload type, 100, to come back in the consume request.
Json caps(bool opus = true, bool h264 = true) {
  Json codecs = Json::array();
  if (opus) codecs.push_back(scripted::codec("audio/opus", 100));
  if (h264) codecs.push_back(scripted::codec("video/H264", 102));
  return scripted::capabilities(std::move(codecs));
}
Json consumed(std::string producer, Json params) {
  return scripted::consumed_with(producer, std::move(params));
}

// args() opens fresh queues, so a test calls it before it queues replies, and again for each case
// of a loop. Since the replies are queued before run(), the session finds them all waiting and one
// thread is enough.
struct ListenSignalling : ::testing::Test, scripted::ScriptedSignalling {
  rt::Runtime runtime;
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::optional<rt::Receiver<std::monostate>> ended;

  ListenArgs args(bool with_ws = true) {
    auto ends = open_signalling();
    auto [ended_tx, ended_rx] = rt::unbounded<std::monostate>();
    ended.emplace(std::move(ended_rx));
    return ListenArgs{.session_id = "s1",
                      .channel_id = "ch",
                      .producer_id = "host-audio",
                      .audio = {},
                      .audio_host = host,
                      .ended = std::move(ended_tx),
                      .volume = std::make_shared<rt::AtomicF32>(1.0f),
                      .inbox = std::move(ends.inbox),
                      .ws = with_ws ? std::optional(std::move(ends.ws)) : std::nullopt,
                      .stop = std::move(ends.stop)};
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r["action"]);
    return out;
  }
  // The arguments live in this function's own parameter, and block_on_ui() returns after the
  // session has finished, so they outlive the session that uses them.
  Result<void> run(ListenArgs a) { return rt::block_on_ui(listen_session(a)); }
};

TEST_F(ListenSignalling, FailuresBeforeAConsumerSendNoClose) {
  struct Case {
    std::vector<Json> replies;
    std::string error;
  };
  // The first row shows that H.264 is required of the server even though the session only plays
  // sound. In the sixth the refusal follows a successful connect, so the message speaks of the
  // stream and not of the transport.
  const Case cases[] = {
      {{caps(true, false)}, "no H.264 codec in server capabilities"},
      {{caps(false, true)}, "no Opus codec in server capabilities"},
      {{{{"action", "joined_voice"}, {"producers", Json::array()}}}, "expected rtp_capabilities, got"},
      {{error("nope")}, "expected rtp_capabilities, server error: nope"},
      {{caps(), error("full")}, "expected transport_created, server error: full"},
      {{caps(), created(), connected(), error("gone")}, "the server would not send this stream"},
      // A refused connect ends the session instead of waiting for ever.
      {{caps(), created(), error("bad dtls")}, "connect_transport failed: bad dtls"},
  };
  for (const auto& c : cases) {
    auto a = args();
    for (const auto& r : c.replies) inbox->send(r);
    auto result = run(std::move(a));
    ASSERT_FALSE(result) << c.error;
    // rfind() with position 0 tests for a prefix, so a row can give just the fixed start of a
    // message.
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
    for (const auto& action : actions()) EXPECT_NE(action, "close_consumer") << c.error;
  }
}

TEST_F(ListenSignalling, RequestsCarryTheSessionAndTheShareAudioCapabilities) {
  auto a = args();
  // The replies for "other" and "someone-else" must be passed over while the session waits for its
  // own. The ssrc is 2^32 + 1, which does not fit 32 bits, yet it gets past the ssrc step: the
  // error expected below is the later one about the device.
  reply({caps(), created(), connected("other"), connected(), consumed("someone-else", {}),
         consumed("host-audio", {{"encodings", Json::array({{{"ssrc", 4294967297ull}}})}})});
  auto result = run(std::move(a));  // no output device in this host
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no output device");
  auto sent_requests = requests();
  ASSERT_EQ(sent_requests.size(), 5u);
  // The kind is "video" for sound too, both here and for the receive transport.
  EXPECT_EQ(sent_requests[0], Json({{"action", "get_rtp_capabilities"},
                                    {"session_id", "s1"},
                                    {"channel_id", "ch"},
                                    {"kind", "video"}}));
  EXPECT_EQ(sent_requests[1]["action"], "create_recv_transport");
  EXPECT_EQ(sent_requests[1]["kind"], "video");
  EXPECT_EQ(sent_requests[2]["action"], "connect_transport");
  EXPECT_EQ(sent_requests[2]["transport_id"], "t1");
  EXPECT_EQ(sent_requests[2]["dtls_parameters"]["role"], "client");
  EXPECT_EQ(sent_requests[3]["action"], "consume");
  EXPECT_EQ(sent_requests[3]["producer_id"], "host-audio");
  EXPECT_EQ(sent_requests[3]["rtp_capabilities"]["codecs"][0]["preferredPayloadType"], 100);
  // The consumer exists by the time the device is found missing, so the failure has to close it.
  EXPECT_EQ(sent_requests[4], Json({{"action", "close_consumer"}, {"consumer_id", "c-host-audio"}}));
}

TEST_F(ListenSignalling, AConsumerWithoutUsableSsrcIsClosed) {
  // The cases are no encodings at all, an empty list, a negative number, a fraction and a string.
  // None is converted, so "7" counts as no ssrc although it reads as a number.
  for (const Json& params : {Json::object(), Json{{"encodings", Json::array()}},
                             Json{{"encodings", Json::array({{{"ssrc", -1}}})}},
                             Json{{"encodings", Json::array({{{"ssrc", 1.5}}})}},
                             Json{{"encodings", Json::array({{{"ssrc", "7"}}})}}}) {
    auto a = args();
    reply({caps(), created(), connected(), consumed("host-audio", params)});
    auto result = run(std::move(a));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "consumed rtp_parameters had no ssrc") << params.dump();
    auto all = actions();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "close_consumer") << params.dump();
  }
}

TEST_F(ListenSignalling, AStopBeforeAnyReplyEndsQuietlyWithTheEndNotice) {
  testing::LogCapture log;
  auto a = args(/*with_ws=*/false);
  // The stop is pending before the session starts, and no reply is queued. The session must end
  // through the stop, with the end notice and no logged error.
  stop->send();
  rt::block_on_ui(run_listener(std::move(a)));
  EXPECT_TRUE(ended->try_recv());
  EXPECT_EQ(log.count("listen session:"), 0u);
}

TEST_F(ListenSignalling, EveryWaitHasATimeLimit) {
  // tx and stop_tx stay in scope to the end of the test, so neither a closed queue nor a stop can
  // end the wait; what is left is the 20 ms limit. The error message repeats the name passed in.
  auto [tx, rx] = rt::unbounded<Json>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  voice::Backlog backlog;
  auto result = rt::block_on_ui(viewer::within_limit<models::VoiceMsg>(
      "rtp_capabilities", voice::next_voice_msg(rx, stop_rx, backlog), 20ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "timed out waiting for rtp_capabilities");
}

}  // namespace
}  // namespace kestrune::screenshare::listen
