// Voice signalling replies, voice events and stream records.

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "models/voice_signal.hpp"

namespace {

using namespace kestrune::models;
using kestrune::json::from_str;
using kestrune::json::from_value;

TEST(VoiceMsgRead, RepliesAndFailures) {
  // The action key selects the alternative, and the remaining keys fill its fields.
  auto produced = from_str<VoiceMsg>(R"({"session_id":"s","action":"produced","id":"p1"})");
  ASSERT_TRUE(produced);
  EXPECT_EQ(std::get<voice_msg::Produced>(*produced).id, "p1");
  // An explicit null counts as a present value here: the field holds JSON null, and the read does
  // not fail as it would for a missing key.
  auto caps = from_str<VoiceMsg>(R"({"action":"rtp_capabilities","capabilities":null})");
  ASSERT_TRUE(caps);
  EXPECT_TRUE(std::get<voice_msg::RtpCapabilities>(*caps).capabilities.is_null());
  auto joined = from_str<VoiceMsg>(R"({"action":"joined_voice","producers":[]})");
  ASSERT_TRUE(joined);
  // This goes through an already parsed document instead of text, and must skip the unknown key
  // "extra" in the same way.
  auto error = from_value<VoiceMsg>(nlohmann::json::parse(R"({"action":"error","message":"x","extra":1})"));
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<voice_msg::Error>(*error).message, "x");
  // The candidates stay plain JSON, so their keys are looked up by name after the read.
  auto created = from_str<VoiceMsg>(
      R"({"action":"transport_created","id":"t","ice_parameters":{"usernameFragment":"u"},"ice_candidates":[{"ip":"1.2.3.4","port":5}],"dtls_parameters":{}})");
  ASSERT_TRUE(created);
  EXPECT_EQ(std::get<voice_msg::TransportCreated>(*created).ice_candidates[0]["port"], 5);

  struct Case {
    const char* text;
    const char* error;
  };
  // Expected texts are compared as prefixes, so whatever the reader appends, such as a position,
  // does not matter. The tag is case-sensitive, and unlike WsEvent this union refuses the array
  // form outright. The last case shows that a fault inside a listed producer fails the whole
  // message.
  for (const Case& c : {
           Case{R"({"action":"Produced","id":"p1"})", "unknown variant `Produced`"},
           Case{R"({"action":"produced"})", "missing field `id`"},
           Case{R"({"action":"produced","id":7})", "invalid type: integer `7`, expected a string"},
           Case{R"(["produced","p1"])", "invalid type: sequence, expected internally tagged enum VoiceMsg"},
           Case{R"({"id":"p1"})", "missing field `action`"},
           Case{R"({"action":"joined_voice","producers":[{"producer_id":"p"}]})", "missing field `peer_id`"},
       }) {
    auto r = from_str<VoiceMsg>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.text << ": " << r.error().message();
  }
}

TEST(VoiceEventRead, ProducersAndPeers) {
  auto plain = from_value<VoiceEvent>(nlohmann::json::parse(
      R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"c","kind":"audio","title":"ignored"})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(std::get<voice_event::NewProducer>(*plain).source);
  // The event needs "kind", although a RemoteProducer without it reads as an empty string.
  EXPECT_FALSE(from_value<VoiceEvent>(
      nlohmann::json::parse(R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"c"})")));
  // WsEvent accepts this same producer_closed object, so the two event unions cannot stand in for
  // each other.
  EXPECT_FALSE(from_value<VoiceEvent>(nlohmann::json::parse(
      R"({"event":"producer_closed","producer_id":"p","peer_id":"u","channel_id":"c"})")));
  EXPECT_TRUE(from_value<VoiceEvent>(
      nlohmann::json::parse(R"({"event":"peer_left","peer_id":"u","channel_id":"c","replaced":false})")));
}

TEST(StreamRecords, ReadWriteAndDiagnostics) {
  auto producer = from_str<RemoteProducer>(R"({"producer_id":"p","peer_id":"u"})");
  ASSERT_TRUE(producer);
  EXPECT_EQ(producer->kind, "");
  EXPECT_FALSE(producer->audio_only || producer->source || producer->now_playing);
  // A number is not converted to a boolean, so 1 fails where true would read.
  EXPECT_FALSE(from_str<RemoteProducer>(R"({"producer_id":"p","peer_id":"u","audio_only":1})"));
  EXPECT_FALSE(from_str<RemoteProducer>(R"({"producer_id":"p"})"));
  EXPECT_FALSE(from_str<NowPlaying>(R"({"player":"x"})"));

  // A null now_playing reads like an absent one. The title is reached through info(), whereas a
  // RemoteProducer holds it directly.
  auto live =
      from_str<LiveStream>(R"({"producer_id":"p","peer_id":"u","title":"T","extra":1,"now_playing":null})");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->info().title, "T");
  EXPECT_FALSE(live->info().now_playing);
  // The array forms follow the key order: a producer's stream keys after
  // "kind", a live stream's StreamInfo keys after its own.
  auto listed =
      from_str<RemoteProducer>(R"(["p","u","video","screenshare","T","Screen 1",true,{"title":"song"}])");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->kind, "video");
  EXPECT_EQ(listed->source, "screenshare");
  EXPECT_EQ(listed->title, "T");
  EXPECT_EQ(listed->source_name, "Screen 1");
  EXPECT_TRUE(listed->audio_only);
  ASSERT_TRUE(listed->now_playing);
  EXPECT_EQ(listed->now_playing->title, "song");
  // The boolean is third here but seventh in the producer's array, so one record's array cannot be
  // read as the other.
  auto streamed = from_str<LiveStream>(R"(["p","u",true,"T","Screen 1",{"title":"song"}])");
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_TRUE(streamed->audio_only);
  EXPECT_EQ(streamed->info().title, "T");
  EXPECT_EQ(streamed->info().source_name, "Screen 1");
  ASSERT_TRUE(streamed->info().now_playing);

  // Absent optionals are written as null rather than left out. The keys come out sorted because
  // nlohmann::json orders object keys by name, while the diagnostic text below keeps the order
  // player, title, artist, album, art.
  const NowPlaying only_title{std::nullopt, "t", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(kestrune::json::to_value<nlohmann::json>(only_title).dump(),
            R"({"album":null,"art":null,"artist":null,"player":null,"title":"t"})");
  EXPECT_EQ(*from_str<StreamProfile>(R"("Game")"), StreamProfile::Game);
  EXPECT_EQ(kestrune::json::to_string(StreamProfile::Quality), R"("Quality")");

  EXPECT_EQ(diagnostic_text(only_title),
            R"(NowPlaying { player: None, title: "t", artist: None, album: None, art: None })");
  // A field holding raw JSON is printed as compact JSON, without the Some or None that optionals
  // get.
  const VoiceMsg consumed = voice_msg::Consumed{"c", "p", nlohmann::json::parse(R"({"encodings":[]})")};
  EXPECT_EQ(diagnostic_text(consumed),
            R"(Consumed { id: "c", producer_id: "p", rtp_parameters: {"encodings":[]} })");
  // The optional record is printed nested inside its owner, so a search for the start of that part
  // is enough.
  RemoteProducer with_track = *producer;
  with_track.now_playing = only_title;
  EXPECT_NE(diagnostic_text(with_track).find(R"(now_playing: Some(NowPlaying { player: None, title: "t")"),
            std::string::npos);
}

}  // namespace
