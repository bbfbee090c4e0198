// The waits of the voice signalling (what they take, what they set aside,
// how they end), the reply errors and the request parameter objects.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"
#include "rt/runtime.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::voice {
namespace {

using Json = nlohmann::json;
using namespace kestrune::rtc;

// Feeds hand-made server messages into an in-memory inbox and checks what each voice wait returns,
// what it moves to the backlog and how it ends; the later tests call the helpers for transports,
// payload types and request objects directly. The small builders supply both the input and the
// expected values, so a comparison covers the whole message. A wait test queues its messages
// first, then runs one wait to its end with block_on_ui. Inbox and backlog live on between the
// waits of a test, so the order of calls and what is left over matter.
Json connected(const char* id) { return {{"action", "transport_connected"}, {"transport_id", id}}; }
// The producer's name is repeated inside rtp_parameters, so the parameters a wait returns show
// which reply they came from; "id" is the same for all.
Json consumed(const char* producer) {
  return {
      {"action", "consumed"}, {"id", "c1"}, {"producer_id", producer}, {"rtp_parameters", {{"k", producer}}}};
}
Json error_reply(const char* message) { return {{"action", "error"}, {"message", message}}; }
// Keyed by "event" where the replies have "action": the waits below set it aside instead of
// returning it.
Json new_producer() {
  return {{"event", "new_producer"},
          {"producer_id", "p9"},
          {"peer_id", "u2"},
          {"channel_id", "c"},
          {"kind", "audio"}};
}

class VoiceSignallingWaits : public ::testing::Test {
 protected:
  // Channels are made in pairs, so the ends are moved into optionals here. That also lets a test
  // close the inbox by resetting its sender, or put a new channel in its place.
  VoiceSignallingWaits() {
    auto [tx, rx] = rt::unbounded<Json>();
    inbox_tx.emplace(std::move(tx));
    inbox.emplace(std::move(rx));
    auto [stx, srx] = rt::oneshot<>();
    stop_tx.emplace(std::move(stx));
    stop.emplace(std::move(srx));
  }
  // Needs inbox_tx to be set, so it can't be used once a test has closed the inbox.
  void feed(std::initializer_list<Json> values) {
    for (const auto& v : values) inbox_tx->send(v);
  }

  // Declared first, so it is destroyed last, after the channel ends below.
  rt::Runtime runtime;
  std::optional<rt::Sender<Json>> inbox_tx;
  std::optional<SignalInbox> inbox;
  std::optional<rt::OneshotSender<>> stop_tx;
  std::optional<StopSignal> stop;
  Backlog backlog;
};

TEST_F(VoiceSignallingWaits, TransportConnectedSetsTheRestAside) {
  // The match is the fourth message, so three are set aside in order of arrival. The error reply
  // is one of them: this wait doesn't take it as its own failure.
  feed({connected("other"), error_reply("nope"), new_producer(), connected("t1"), connected("after")});
  auto r = rt::block_on_ui(await_transport_connected(*inbox, *stop, backlog, "t1"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(backlog.size(), 3u);
  EXPECT_EQ(backlog[0], connected("other"));
  EXPECT_EQ(backlog[1], error_reply("nope"));
  EXPECT_EQ(backlog[2], new_producer());
  // What came after the match is still in the inbox, for the next wait.
  auto next = rt::block_on_ui(next_voice_msg(*inbox, *stop, backlog));
  ASSERT_TRUE(next);
  // The backlog still holds connected("other"), also a valid reply. Getting "after" shows that
  // next_voice_msg reads the inbox and doesn't replay the backlog.
  EXPECT_EQ(std::get<models::voice_msg::TransportConnected>(*next).transport_id, "after");
}

TEST_F(VoiceSignallingWaits, NextVoiceMessageSkipsEventsAndReturnsErrors) {
  feed({new_producer(), Json("not an object"), error_reply("busy")});
  auto r = rt::block_on_ui(next_voice_msg(*inbox, *stop, backlog));
  ASSERT_TRUE(r);
  // A server error comes back as an ordinary message, so the wait itself succeeds; the caller
  // turns it into an Error with unexpected().
  EXPECT_EQ(std::get<models::voice_msg::Error>(*r).message, "busy");
  EXPECT_EQ(backlog.size(), 2u);
  EXPECT_EQ(unexpected("joined_voice", *r).message(), "expected joined_voice, server error: busy");
  models::VoiceMsg produced = models::voice_msg::Produced{"p1"};
  EXPECT_TRUE(unexpected("joined_voice", produced).message().starts_with("expected joined_voice, got "));
}

TEST_F(VoiceSignallingWaits, ConsumedMatchesItsProducer) {
  std::ostringstream log;
  base::log::install(base::log::Filter::parse("warn").value(),
                     std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  feed({consumed("other"), consumed("p1")});
  auto r = rt::block_on_ui(await_consumed(*inbox, *stop, backlog, "p1"));
  // Two layers: the outer result says whether the wait worked, the inner optional whether there is
  // a consumer.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (Json{{"k", "p1"}}));
  EXPECT_EQ(backlog.size(), 1u);

  // Unlike the transport wait, this one takes an error reply as its answer: an empty optional and
  // a warning, so one refused consume needn't end the call.
  feed({error_reply("no such producer")});
  r = rt::block_on_ui(await_consumed(*inbox, *stop, backlog, "p2"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_NE(log.str().find("voice: consume p2 failed: no such producer"), std::string::npos);
  // The sink writes to the local stream above, so it is replaced before that stream goes out of
  // scope.
  base::log::install(base::log::Filter());
}

TEST_F(VoiceSignallingWaits, ClosedInboxAndStopSignal) {
  // Dropping the only sender closes the channel; without that, a wait on an empty inbox would not
  // end here.
  inbox_tx.reset();
  EXPECT_EQ(rt::block_on_ui(next_voice_msg(*inbox, *stop, backlog)).error().message(), "sig channel closed");
  EXPECT_EQ(rt::block_on_ui(await_transport_connected(*inbox, *stop, backlog, "t")).error().message(),
            "sig channel closed");
  auto consumed = rt::block_on_ui(await_consumed(*inbox, *stop, backlog, "p"));
  ASSERT_TRUE(consumed);  // no consumer, no error
  EXPECT_FALSE(*consumed);

  // tx stays in scope, so the new inbox is open but empty and only the stop signal can end the
  // wait.
  auto [tx, rx] = rt::unbounded<Json>();
  inbox.emplace(std::move(rx));
  stop_tx->send();
  const auto stopped = rt::block_on_ui(next_voice_msg(*inbox, *stop, backlog));
  EXPECT_EQ(stopped.error().message(), "voice session cancelled");
  EXPECT_EQ(stopped.error().kind(), ErrorKind::cancelled);
  (void)tx;
}

TEST(VoiceSignallingRecords, ExtractTransport) {
  models::VoiceMsg created =
      models::voice_msg::TransportCreated{"t1", {{"usernameFragment", "u"}}, Json::array(), {}};
  auto t = extract_transport(created);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id, "t1");
  EXPECT_EQ(t->ice_parameters["usernameFragment"], "u");
  // The wrong kind of reply gives the same wording as unexpected().
  auto wrong = extract_transport(models::voice_msg::Error{"x"});
  EXPECT_EQ(wrong.error().message(), "expected transport_created, server error: x");
}

TEST(VoiceSignallingRecords, FindPayloadType) {
  struct Case {
    const char* name;
    Json caps;
    std::optional<std::uint64_t> expected;
  };
  // preferredPayloadType wins when it is a non-negative JSON integer; otherwise payloadType is
  // tried, so -1 and 111.0 both lead to 100. An Opus entry with neither is passed over and the
  // next one gives 96. Malformed capabilities give no value rather than an exception.
  const Case cases[] = {
      {"upper-case mime", {{"codecs", {{{"mimeType", "AUDIO/OPUS"}, {"preferredPayloadType", 100}}}}}, 100},
      {"negative preferred",
       {{"codecs", {{{"mimeType", "audio/opus"}, {"preferredPayloadType", -1}, {"payloadType", 100}}}}},
       100},
      {"float preferred",
       {{"codecs", {{{"mimeType", "audio/opus"}, {"preferredPayloadType", 111.0}, {"payloadType", 100}}}}},
       100},
      {"neither goes on",
       {{"codecs", {{{"mimeType", "audio/opus"}}, {{"mimeType", "audio/opus"}, {"payloadType", 96}}}}},
       96},
      {"other codecs skipped",
       {{"codecs", {Json(3), {{"mimeType", "video/h264"}, {"payloadType", 1}}}}},
       std::nullopt},
      {"no codecs", Json::object(), std::nullopt},
      {"codecs not an array", {{"codecs", Json::object()}}, std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_payload_type(c.caps, "audio/opus"), c.expected) << c.name;
}

TEST(VoiceSignallingRecords, ParameterObjectsAndRequests) {
  // Compared as text: the JSON library sorts object keys, so the order in which fields are set
  // doesn't matter, but a number changing from 1 to 1.0 would show.
  EXPECT_EQ(
      produce_params(111, 42).dump(),
      R"({"codecs":[{"channels":2,"clockRate":48000,"mimeType":"audio/opus","parameters":{"useinbandfec":1},)"
      R"("payloadType":111,"rtcpFeedback":[]}],"encodings":[{"ssrc":42}],"headerExtensions":[],"mid":"a0",)"
      R"("rtcp":{"cname":"kestrune","reducedSize":true}})");
  EXPECT_EQ(
      consumer_capabilities(100).dump(),
      R"({"codecs":[{"channels":2,"clockRate":48000,"kind":"audio","mimeType":"audio/opus",)"
      R"("parameters":{"useinbandfec":1},"preferredPayloadType":100,"rtcpFeedback":[]}],"headerExtensions":[]})");
  // Each byte becomes two upper-case hex digits, so 0x0A keeps its leading zero.
  EXPECT_EQ(fingerprint_json({"sha-256", {0x0A, 0xFF, 0x3C}}).dump(),
            R"({"fingerprints":[{"algorithm":"sha-256","value":"0A:FF:3C"}],"role":"client"})");
  EXPECT_EQ(fingerprint_json({"sha-256", {}})["fingerprints"][0]["value"], "");

  auto [tx, rx] = rt::unbounded<std::string>();
  std::optional<OutgoingQueue> queue(std::move(tx));
  consume_request(queue, "s1", "t1", "p1", Json{{"codecs", Json::array()}});
  EXPECT_EQ(rx.try_recv(), R"({"action":"consume","producer_id":"p1","rtp_capabilities":{"codecs":[]},)"
                           R"("session_id":"s1","transport_id":"t1"})");
  send_ws(std::nullopt, Json{{"a", 1}});  // nothing to send on, nothing reported
  // A lone 0xFF byte is not valid UTF-8, and dump() throws on it by default; send_ws must not let
  // that out.
  send_ws(queue, Json("\xff"));           // not writable as JSON: dropped
  EXPECT_FALSE(rx.try_recv());
}

TEST(VoiceSignallingRecords, SleepUntilOpt) {
  rt::Runtime runtime;
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  rt::block_on_ui(sleep_until_opt(past));  // at once
  // Spawned, because blocking on a sleep without a deadline would hang the test.
  auto never = rt::spawn(runtime.ui(), sleep_until_opt(std::nullopt));
  EXPECT_FALSE(rt::run_ui_until([&] { return never.ended(); }, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace kestrune::voice
