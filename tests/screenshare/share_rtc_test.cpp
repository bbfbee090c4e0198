// The share's transport: its socket, the connection built from the
// forwarding unit's transport (codecs, media section, the DTLS handshake
// against the offered fingerprint) and the JSON records of its streams.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/share_rtc.hpp"
#include "support/log_capture.hpp"
#include "support/rtc_endpoint.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::rtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace krtc = kestrune::rtc;

// Checks the share's transport in three steps, from plain values to a live connection. The JSON
// records are compared whole against literal text, so an extra, missing or renamed key fails as
// surely as a wrong value. The socket is checked by asking the kernel for its state, and a built
// connection by reading back its configuration. Last, two endpoints in one process exchange
// packets until the client connects or reports failure, which shows whether the offered
// fingerprint was really checked.
TEST(ShareRtcRecords, VideoProduceParams) {
  const json expected = json::parse(R"({
    "mid": "v0",
    "codecs": [{"mimeType": "video/H264", "payloadType": 102, "clockRate": 90000,
                "parameters": {"level-asymmetry-allowed": 1, "packetization-mode": 1, "profile-level-id": "42e01f"},
                "rtcpFeedback": [{"type": "nack"}, {"type": "nack", "parameter": "pli"}]}],
    "headerExtensions": [],
    "encodings": [{"ssrc": 4000000000}],
    "rtcp": {"cname": "kestrune", "reducedSize": true}})");
  // The SSRC 4000000000 is above 2147483647, so a trip through a signed 32-bit integer would come
  // out as -294967296 and fail the comparison.
  const json got = video_produce_params(102, 4000000000u);
  EXPECT_EQ(got, expected) << got.dump();
  // The JSON library compares numbers by value across its signed, unsigned and floating types, so
  // the equality above cannot tell them apart. The stored type is checked on its own.
  EXPECT_TRUE(got["codecs"][0]["parameters"]["packetization-mode"].is_number_unsigned());
}

TEST(ShareRtcRecords, ShareAudioRecords) {
  EXPECT_EQ(share_audio_produce_params(100, 7), json::parse(R"({
    "mid": "sa0",
    "codecs": [{"mimeType": "audio/opus", "payloadType": 100, "clockRate": 48000, "channels": 2,
                "parameters": {"useinbandfec": 1, "stereo": 1}, "rtcpFeedback": []}],
    "headerExtensions": [],
    "encodings": [{"ssrc": 7}],
    "rtcp": {"cname": "kestrune-share", "reducedSize": true}})"));
  // Capabilities name the number "preferredPayloadType" and carry a "kind", unlike the producer's
  // record above. The payload type differs too, 111 against 100, so a fixed number in either
  // builder would show.
  EXPECT_EQ(share_audio_consumer_capabilities(111), json::parse(R"({
    "codecs": [{"kind": "audio", "mimeType": "audio/opus", "preferredPayloadType": 111, "clockRate": 48000,
                "channels": 2, "parameters": {"useinbandfec": 1, "stereo": 1}, "rtcpFeedback": []}],
    "headerExtensions": []})"));
}

TEST(ShareRtcSocket, BindsAnyPortWithLargeBuffers) {
  // Declared before the socket so that it is destroyed after it.
  rt::Runtime runtime;
  auto socket = bind_video_udp_socket(rt::local_io_context());
  ASSERT_TRUE(socket) << socket.error().message();
  auto local = local_address(**socket);
  ASSERT_TRUE(local);
  EXPECT_NE(local->port, 0);
  EXPECT_EQ(local->ip_string(), "0.0.0.0");
  // The two flags live in different places: O_NONBLOCK among the file status flags, FD_CLOEXEC
  // among the descriptor flags, hence F_GETFL here and F_GETFD below.
  EXPECT_TRUE(::fcntl((*socket)->native_handle(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl((*socket)->native_handle(), F_GETFD) & FD_CLOEXEC);
  int size = 0;
  socklen_t length = sizeof size;
  ASSERT_EQ(::getsockopt((*socket)->native_handle(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
  // Linux doubles the requested size and reports the doubled value. A request capped at 212992
  // therefore reads back as 425984, while a buffer left at a default of 212992 fails this strict
  // comparison.
  EXPECT_GT(size, 212992);  // above the usual default, up to what the kernel allows
}

// Describes a live unit the way its signalling would, with its real ICE credentials and port on
// loopback. The fingerprints come from the caller, so a test can offer wrong ones while the rest
// stays correct.
voice::TransportInfo transport_of(testing::RtcEndpoint& unit, json fingerprints) {
  krtc::Rtc& r = unit.rtc();
  return {"t1",
          {{"usernameFragment", r.local_credentials().ufrag}, {"password", r.local_credentials().pwd}},
          json::array({{{"ip", "127.0.0.1"}, {"port", unit.address().port}}}),
          {{"role", "auto"}, {"fingerprints", std::move(fingerprints)}}};
}

TEST(ShareRtcConnection, CodecsAndMediaSection) {
  testing::LogCapture log("info");
  // No ICE parameters, candidates or fingerprints: building must still succeed, since nothing is
  // sent here.
  voice::TransportInfo empty{"t1", json::object(), json::array(), json::object()};
  for (bool with_audio : {false, true}) {
    auto rtc = build_video_rtc(krtc::Address::v4(0, 0, 0, 0, 40000), empty, "v0", 99u, 102, std::nullopt,
                               with_audio ? std::optional<std::uint8_t>(100) : std::nullopt);
    ASSERT_TRUE(rtc) << rtc.error().message();
    const auto& codecs = (*rtc)->config().codecs;
    ASSERT_EQ(codecs.size(), with_audio ? 2u : 1u);
    EXPECT_EQ(codecs[0].kind, krtc::MediaKind::video);
    EXPECT_EQ(codecs[0].payload_type, 102);
    EXPECT_EQ(codecs[0].clock_rate, 90000u);
    EXPECT_FALSE(codecs[0].rtx_payload_type);
    EXPECT_EQ(
        codecs[0].feedback,
        (krtc::RtcpFeedback{.transport_cc = true, .nack = true, .pli = true, .fir = true, .remb = true}));
    if (with_audio) {
      EXPECT_EQ(codecs[1].kind, krtc::MediaKind::audio);
      EXPECT_EQ(codecs[1].payload_type, 100);
      EXPECT_EQ(codecs[1].channels, 2);
      EXPECT_TRUE(codecs[1].use_inband_fec);
      EXPECT_EQ(codecs[1].feedback, (krtc::RtcpFeedback{.transport_cc = true}));
    }
    EXPECT_TRUE((*rtc)->has_media("v0"));
    EXPECT_TRUE((*rtc)->has_send_stream("v0"));
    EXPECT_TRUE((*rtc)->dtls_active());
    EXPECT_EQ((*rtc)->ice().role(), krtc::IceRole::controlling);
    EXPECT_TRUE((*rtc)->ice().remote_candidates().empty());
    EXPECT_EQ((*rtc)->ice().local_candidates()[0].address, krtc::Address::v4(127, 0, 0, 1, 40000));
  }
  // One line for each of the two passes, counted before the viewer's connection is built so that
  // its own lines cannot add to them.
  EXPECT_EQ(log.count("screenshare: could not determine local outbound IP, falling back to 127.0.0.1"), 2u);
  EXPECT_EQ(log.count("screenshare: local ICE candidate 127.0.0.1:40000"), 2u);

  // A viewer's connection: its own media id, no sending stream, RTX on H.264 + 1.
  auto viewer =
      build_video_rtc(krtc::Address::v4(0, 0, 0, 0, 40001), empty, "v1", std::nullopt, 102, 103, 100);
  ASSERT_TRUE(viewer);
  EXPECT_TRUE((*viewer)->has_media("v1"));
  // The missing SSRC, nullopt in place of 99, is what leaves the sending stream out.
  EXPECT_FALSE((*viewer)->has_send_stream("v1"));
  EXPECT_EQ((*viewer)->config().codecs[0].rtx_payload_type, 103);
}

// The handshake with a forwarding unit whose certificate is offered with
// `fingerprints` (a function of its true fingerprint text).
struct HandshakeCase {
  const char* name;
  // A function rather than a value, because each unit's certificate exists only once the loop
  // below has created it.
  std::function<json(const std::string&)> fingerprints;
  // False also demands a Failed event; merely not connecting in time is not enough.
  bool connects;
};

TEST(ShareRtcConnection, HandshakeNeedsTheWholeFingerprint) {
  const HandshakeCase cases[] = {
      {"the fingerprint",
       [](const std::string& fp) {
         return json::array({{{"algorithm", "sha-256"}, {"value", fp}}});
       },
       true},
      {"sha-256 chosen after another",
       [](const std::string& fp) {
         // Taking the first entry blindly would compare against "AB:CD" and fail.
         return json::array(
             {{{"algorithm", "sha-1"}, {"value", "AB:CD"}}, {{"algorithm", "sha-256"}, {"value", fp}}});
       },
       true},
      {"none offered", [](const std::string&) { return json::array(); }, false},
      {"one byte short",
       [](const std::string& fp) {
         // Cuts the last colon and two hex digits, leaving 31 of the 32 bytes of a SHA-256 digest.
         // A comparison over only the offered length would wrongly accept it.
         return json::array({{{"algorithm", "sha-256"}, {"value", fp.substr(0, fp.size() - 3)}}});
       },
       false},
      {"a piece that is not hex, skipped",
       [](const std::string& fp) {
         // Replaces the first byte's two digits with "XYZ". Dropping that piece leaves 31 correct
         // bytes, which must not pass for the whole digest.
         return json::array({{{"algorithm", "sha-256"}, {"value", "XYZ" + fp.substr(2)}}});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RtcEndpoint unit(
        krtc::Rtc::create(share_config(102, std::nullopt, std::nullopt), std::chrono::steady_clock::now())
            .value());
    unit.rtc().set_ice_lite(true);
    ASSERT_TRUE(unit.rtc().add_local_candidate(krtc::host_candidate(unit.address())));
    ASSERT_TRUE(unit.rtc().start_dtls(false));
    // Made without a connection first, because building the connection needs this endpoint's
    // address.
    testing::RtcEndpoint client;
    auto built = build_video_rtc(
        client.address(),
        transport_of(unit, c.fingerprints(krtc::fingerprint_text(unit.rtc().local_fingerprint().digest))),
        "v0", 5u, 102, std::nullopt, std::nullopt);
    ASSERT_TRUE(built);
    // The unit gets the client's true fingerprint in every case, so the client's check of the unit
    // is the only thing that varies. It must be read before the connection is moved away on the
    // next line.
    unit.rtc().set_remote_fingerprint((*built)->local_fingerprint());
    client.set_rtc(std::move(*built));
    auto failed = [&] {
      for (const auto& e : client.events)
        if (std::holds_alternative<krtc::rtc_event::Failed>(e)) return true;
      return false;
    };
    // Stops on either outcome, so the refused cases need not use up the 10 seconds.
    testing::pump_until(
        {&unit, &client}, [&] { return client.rtc().connected() || failed(); }, 10s);
    EXPECT_EQ(client.rtc().connected(), c.connects);
    // Together with the line above, this fails a run that timed out with neither outcome.
    EXPECT_EQ(failed(), !c.connects);
  }
}

}  // namespace
}  // namespace kestrune::screenshare::rtc
