// Retransmission on NACK over loopback between two of our connections: the
// receiver asks for what is missing (again, when a retransmission is lost
// too), the sender answers from its recent packets on the RTX stream, and the
// receiver unwraps them back into the media stream.

#include <gtest/gtest.h>

#include <set>

#include "support/rtc_endpoint.hpp"

namespace kestrune::rtc {
namespace {

using namespace std::chrono_literals;
using testing::RtcEndpoint;

constexpr std::uint8_t kH264 = 102;
constexpr std::uint8_t kRtx = 103;
constexpr std::uint32_t kMedia = 0x1000;
constexpr std::uint32_t kRtxSsrc = 0x2000;

RtcConfig video_config(bool rtx) {
  RtcConfig config = RtcConfig::defaults();
  config.codecs.clear();
  Codec h264;
  h264.kind = MediaKind::video;
  h264.payload_type = kH264;
  if (rtx) h264.rtx_payload_type = kRtx;
  h264.name = "H264";
  h264.clock_rate = 90000;
  h264.channels = 0;
  h264.feedback = {.transport_cc = true, .nack = true, .pli = true, .fir = true, .remb = true};
  config.codecs.push_back(h264);
  return config;
}

struct VideoCall {
  RtcEndpoint sender;
  RtcEndpoint receiver;

  explicit VideoCall(bool rtx)
      : sender(Rtc::create(video_config(rtx), std::chrono::steady_clock::now()).value()),
        receiver(Rtc::create(video_config(rtx), std::chrono::steady_clock::now()).value()) {
    Rtc& s = sender.rtc();
    Rtc& r = receiver.rtc();
    EXPECT_TRUE(testing::introduce(sender, receiver));
    s.declare_media("v0", MediaKind::video);
    r.declare_media("v0", MediaKind::video);
    EXPECT_TRUE(s.declare_send_stream("v0", kMedia, kRtxSsrc));
    EXPECT_TRUE(r.expect_receive_stream("v0", kMedia, /*nack=*/true, kRtxSsrc));
    EXPECT_TRUE(s.add_remote_candidate(host_candidate(receiver.address())));
  }

  // Sends `count` packets, one every 200 us, each payload naming its sequence
  // number, then a few on a clean path (a receiver learns of a loss only from
  // a later packet, so a lost last one would go unnoticed); then lets the
  // repairs finish. The sequence numbers of the counted packets that arrived.
  std::set<std::uint16_t> send(int count) {
    constexpr int kTail = 5;
    for (int i = 0; i < count + kTail; ++i) {
      if (i == count) sender.impair(0.0, 0.0, 0);
      auto seq = static_cast<std::uint16_t>(i + 65000);  // the numbers wrap on the way
      std::vector<std::uint8_t> payload(1200, static_cast<std::uint8_t>(i));
      payload[0] = static_cast<std::uint8_t>(seq >> 8);
      payload[1] = static_cast<std::uint8_t>(seq);
      EXPECT_TRUE(sender.rtc().send_rtp("v0", kH264, seq, 3000u * (i / 10), std::chrono::system_clock::now(),
                                        payload, i % 10 == 9));
      if (i % 5 == 4)
        testing::pump_until(
            {&sender, &receiver}, [] { return false; }, 1ms);
    }
    testing::pump_until(
        {&sender, &receiver}, [] { return false; }, 600ms);
    std::set<std::uint16_t> got;
    for (const auto& e : receiver.events)
      if (const auto* m = std::get_if<rtc_event::Media>(&e)) {
        EXPECT_EQ(m->ssrc, kMedia);
        EXPECT_EQ(m->payload_type, kH264);
        EXPECT_EQ(m->mid, "v0");
        EXPECT_EQ(m->payload.size(), 1200u);
        if (m->payload.size() >= 2) EXPECT_EQ(m->payload[0] << 8 | m->payload[1], m->sequence);
        if (static_cast<std::uint16_t>(m->sequence - 65000) >= count) continue;  // the tail
        EXPECT_TRUE(got.insert(m->sequence).second) << "twice: " << m->sequence;
      }
    return got;
  }
};

TEST(RtcRetransmission, RecoversFivePercentLoss) {
  VideoCall call(/*rtx=*/true);
  ASSERT_TRUE(testing::pump_until(
      {&call.sender, &call.receiver},
      [&] { return call.sender.rtc().connected() && call.receiver.rtc().connected(); }, 5s));
  call.sender.impair(0.05, 0.05, 7);
  auto got = call.send(2000);
  EXPECT_EQ(got.size(), 2000u);
  const auto& sent = call.sender.rtc().counters();
  const auto& received = call.receiver.rtc().counters();
  EXPECT_GT(call.sender.dropped, 50u);
  EXPECT_GT(sent.retransmitted, 50u);
  EXPECT_GT(received.recovered, 50u);
  EXPECT_EQ(received.unknown_ssrc, 0u);
  EXPECT_EQ(received.srtp_failures, 0u);
}

TEST(RtcRetransmission, WithoutRtxLossStays) {
  VideoCall call(/*rtx=*/false);
  ASSERT_TRUE(testing::pump_until(
      {&call.sender, &call.receiver},
      [&] { return call.sender.rtc().connected() && call.receiver.rtc().connected(); }, 5s));
  call.sender.impair(0.05, 0, 8);
  auto got = call.send(1000);
  EXPECT_LT(got.size(), 1000u);
  EXPECT_GT(call.receiver.rtc().counters().nacks_sent, 0u);
  EXPECT_EQ(call.sender.rtc().counters().retransmitted, 0u);
  EXPECT_GT(call.sender.rtc().counters().not_retransmitted, 0u);
  EXPECT_EQ(call.receiver.rtc().counters().recovered, 0u);
}

TEST(RtcRetransmission, RtxSsrcMustBeFree) {
  auto rtc = Rtc::create(video_config(true), std::chrono::steady_clock::now()).value();
  rtc->declare_media("v0", MediaKind::video);
  EXPECT_FALSE(rtc->declare_send_stream("v0", 5, 5));
  ASSERT_TRUE(rtc->declare_send_stream("v0", 5, 6));
  EXPECT_FALSE(rtc->expect_receive_stream("v0", 7, true, 5));
  EXPECT_TRUE(rtc->expect_receive_stream("v0", 7, true, 8));
}

}  // namespace
}  // namespace kestrune::rtc
