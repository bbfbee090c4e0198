// The voice transports built from a "transport_created" reply: candidates,
// credentials, the fingerprint choice and its warnings, consumed streams.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "rtc/rtc.hpp"
#include "voice/voice_signalling.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::voice {
namespace {

using Json = nlohmann::json;
using namespace kestrune::rtc;

const char* const kFallback = "voice: could not determine local outbound IP, falling back to 127.0.0.1";

class VoiceTransportBuild : public ::testing::Test {
 protected:
  // The "info" filter has to let through the local candidate line as well as the warnings, since
  // tests look for both.
  void SetUp() override {
    base::log::install(base::log::Filter::parse("info").value(),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  // The sink refers to log_, so it is replaced before the fixture and its stream are destroyed.
  void TearDown() override { base::log::install(base::log::Filter()); }

  // Returns null after recording a failure, so callers assert the pointer before using it. `send`
  // also picks the media id: "a0" for sending, "a1" for receiving.
  std::unique_ptr<Rtc> build(
      Json candidates, Json fingerprints = Json::array({{{"algorithm", "sha-256"}, {"value", "AA:BB"}}}),
      bool send = false) {
    TransportInfo info{"t1",
                       {{"usernameFragment", "uf"}, {"password", "pw"}},
                       std::move(candidates),
                       {{"fingerprints", std::move(fingerprints)}, {"role", "auto"}}};
    auto rtc = build_rtc(Address::v4(0, 0, 0, 0, 40000), info, send ? "a0" : "a1", send, 1234, 111);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which doesn't
    // compile in a function that returns one.
    EXPECT_TRUE(rtc) << (rtc ? "" : rtc.error().message());
    return rtc ? std::move(*rtc) : nullptr;
  }
  std::vector<Address> remotes(const Rtc& rtc) {
    std::vector<Address> out;
    for (const auto& c : rtc.ice().remote_candidates()) out.push_back(c.address);
    return out;
  }
  std::string log() const { return log_.str(); }

  std::ostringstream log_;
};

TEST_F(VoiceTransportBuild, ConfiguresFromTheReply) {
  auto rtc =
      build(Json::array({{{"ip", "127.0.0.1"}, {"port", 5000}, {"protocol", "udp"}}}), Json::array(), true);
  ASSERT_TRUE(rtc);
  ASSERT_EQ(rtc->ice().local_candidates().size(), 1u);
  EXPECT_EQ(rtc->ice().local_candidates()[0].address, Address::v4(127, 0, 0, 1, 40000));
  EXPECT_NE(log().find("voice: local ICE candidate 127.0.0.1:40000"), std::string::npos);
  EXPECT_EQ(remotes(*rtc), std::vector{Address::v4(127, 0, 0, 1, 5000)});
  EXPECT_EQ(rtc->ice().role(), IceRole::controlling);
  EXPECT_EQ(rtc->ice().remote_credentials().ufrag, "uf");
  EXPECT_EQ(rtc->ice().remote_credentials().pwd, "pw");
  EXPECT_TRUE(rtc->dtls_active());
  EXPECT_TRUE(rtc->has_media("a0"));
  EXPECT_TRUE(rtc->has_send_stream("a0"));
  // One codec: Opus, no retransmission, transport-wide feedback only.
  ASSERT_EQ(rtc->config().codecs.size(), 1u);
  const Codec& opus = rtc->config().codecs[0];
  EXPECT_EQ(opus.payload_type, 111);
  EXPECT_FALSE(opus.rtx_payload_type);
  EXPECT_EQ(opus.clock_rate, 48000u);
  EXPECT_EQ(opus.channels, 2);
  EXPECT_EQ(opus.min_ptime_ms, 10u);
  EXPECT_TRUE(opus.use_inband_fec);
  // Compares the whole struct, so any other feedback kind switched on would fail too.
  EXPECT_EQ(opus.feedback, (RtcpFeedback{.transport_cc = true}));
  EXPECT_EQ(rtc->config().stats_interval, std::chrono::seconds(1));
  // No fingerprint offered: none is set, and the handshake will refuse the peer.
  EXPECT_FALSE(rtc->remote_fingerprint());
}

TEST_F(VoiceTransportBuild, CandidateEdgeCases) {
  struct Case {
    const char* name;
    Json candidates;
    std::vector<Address> remotes;
    bool fallback;
  };
  const Case cases[] = {
      {"empty", Json::array(), {}, true},
      {"not an array", Json::object(), {}, true},
      {"no ip", Json::array({{{"port", 5000}}}), {Address::v4(127, 0, 0, 1, 5000)}, false},
      // port 0 is refused by the stack, silently
      {"no port", Json::array({{{"ip", "127.0.0.1"}}}), {}, false},
      {"port 70000",
       Json::array({{{"ip", "127.0.0.1"}, {"port", 70000}}}),
       {Address::v4(127, 0, 0, 1, 4464)},
       false},
      {"bare IPv6", Json::array({{{"ip", "::1"}, {"port", 5000}}}), {}, true},
      {"bracketed IPv6 first",
       Json::array({{{"ip", "[::1]"}, {"port", 5000}}}),
       {*Address::parse("[::1]:5000")},
       true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or an earlier fallback warning would count for the later ones.
    log_.str("");
    auto rtc = build(c.candidates);
    ASSERT_TRUE(rtc) << c.name;
    EXPECT_EQ(remotes(*rtc), c.remotes) << c.name;
    EXPECT_EQ(log().find(kFallback) != std::string::npos, c.fallback) << c.name << ": " << log();
    if (c.fallback) {
      EXPECT_EQ(rtc->ice().local_candidates()[0].address, Address::v4(127, 0, 0, 1, 40000)) << c.name;
    }
  }
}

TEST_F(VoiceTransportBuild, FingerprintChoice) {
  const char* const kWarning = "server did not offer a sha-256 DTLS fingerprint";
  // The sha-256 entry is chosen although it comes second. Its value is read part by part in either
  // case: "ZZ" is dropped and a single "1" gives 0x01.
  auto rtc = build(Json::array(), Json::array({{{"algorithm", "sha-512"}, {"value", "01"}},
                                               {{"algorithm", "sha-256"}, {"value", "AB:cd:ZZ:1"}}}));
  ASSERT_TRUE(rtc && rtc->remote_fingerprint());
  EXPECT_EQ(*rtc->remote_fingerprint(), (Fingerprint{"sha-256", {0xAB, 0xCD, 0x01}}));
  EXPECT_EQ(log().find(kWarning), std::string::npos);

  log_.str("");
  // The algorithm name is matched by exact case, so "SHA-256" is used only as the first one
  // offered, with a warning. "+0a" reads as 0x0A and "00ff" as 0xFF; "100" is 256, too large for a
  // byte, and is dropped.
  rtc = build(Json::array(), Json::array({{{"algorithm", "SHA-256"}, {"value", "+0a:00ff:100"}}}));
  ASSERT_TRUE(rtc && rtc->remote_fingerprint());
  EXPECT_EQ(*rtc->remote_fingerprint(), (Fingerprint{"SHA-256", {0x0A, 0xFF}}));
  EXPECT_NE(log().find(std::string(kWarning) + " (got SHA-256)"), std::string::npos) << log();

  // An entry that names no algorithm is taken as sha-256.
  rtc = build(Json::array(), Json::array({{{"value", "01"}}}));
  EXPECT_EQ(rtc->remote_fingerprint()->algorithm, "sha-256");
}

TEST(VoiceTransportConsumer, RegistersOnlyWithAnSsrc) {
  auto rtc = build_rtc(Address::v4(0, 0, 0, 0, 1), TransportInfo{}, "a1", false, 0, 111);
  ASSERT_TRUE(rtc);
  // No encodings, an empty list, no ssrc, a negative one and a float: each is refused and must
  // leave no media behind.
  for (const Json& bad :
       {Json::object(), Json{{"encodings", Json::array()}}, Json{{"encodings", {{{"rid", "x"}}}}},
        Json{{"encodings", {{{"ssrc", -1}}}}}, Json{{"encodings", {{{"ssrc", 5.0}}}}}}) {
    EXPECT_FALSE(register_consumer(**rtc, "rx0", bad)) << bad.dump();
    EXPECT_FALSE((*rtc)->has_media("rx0"));
  }
  // An ssrc has 32 bits, so 2^32 + 1 is cut to 1, and the stream is registered under that number.
  auto ssrc = register_consumer(**rtc, "rx1", Json{{"encodings", {{{"ssrc", (1ull << 32) + 1}}}}});
  EXPECT_EQ(ssrc, 1u);
  EXPECT_TRUE((*rtc)->has_media("rx1"));
  EXPECT_TRUE((*rtc)->expects_ssrc(1));
}

TEST(VoiceTransportConsumer, LocalOutboundIp) {
  auto ip = local_outbound_ip(Address::v4(127, 0, 0, 1, 9));
  ASSERT_TRUE(ip) << ip.error().message();
  // Only the IP is of use to the caller, so the port comes back as 0.
  EXPECT_EQ(*ip, Address::v4(127, 0, 0, 1, 0));
  EXPECT_FALSE(local_outbound_ip(*Address::parse("[::1]:9")));  // an IPv4 socket
}

}  // namespace
}  // namespace kestrune::voice
