// Two of our connections on loopback UDP sockets: ICE, DTLS and SRTP come up,
// Opus-sized media flows both ways, reports move the statistics, and all of
// it survives 10 % loss and reordering injected on both sides.

#include <gtest/gtest.h>

#include <map>

#include "support/rtc_endpoint.hpp"

namespace kestrune::rtc {
namespace {

using namespace std::chrono_literals;
using testing::RtcEndpoint;

// Switches four kinds of feedback of the first codec together. Everything else keeps its default,
// including transport-wide feedback, which is not touched here.
RtcConfig with_feedback(bool on) {
  auto config = RtcConfig::defaults();
  auto& f = config.codecs[0].feedback;
  f.nack = f.pli = f.fir = f.remb = on;
  return config;
}

// A complete call: A sends on "a0" with SSRC 1111 and B on "b0" with SSRC 2222. Building it only
// sets both ends up; nothing is connected until a test pumps the endpoints.
struct Call {
  RtcEndpoint a;
  RtcEndpoint b;

  explicit Call(bool pin_b = true, bool nack = false)
      : a(Rtc::create(with_feedback(nack), std::chrono::steady_clock::now()).value()),
        b(Rtc::create(with_feedback(nack), std::chrono::steady_clock::now()).value()) {
    Rtc& ra = a.rtc();
    Rtc& rb = b.rtc();
    EXPECT_TRUE(testing::introduce(a, b, pin_b));
    // Both ends declare both media sections, because each sends on one and receives on the other.
    for (auto* r : {&ra, &rb}) {
      r->declare_media("a0", MediaKind::audio);
      r->declare_media("b0", MediaKind::audio);
    }
    EXPECT_TRUE(ra.declare_send_stream("a0", 1111));
    EXPECT_TRUE(rb.declare_send_stream("b0", 2222));
    // The SSRC and section expected here must match what the other end declared for sending, or
    // the packets would belong to no known stream.
    EXPECT_TRUE(ra.expect_receive_stream("b0", 2222, nack));
    EXPECT_TRUE(rb.expect_receive_stream("a0", 1111, nack));
    EXPECT_TRUE(ra.add_remote_candidate(host_candidate(b.address())));
    EXPECT_TRUE(rb.add_remote_candidate(host_candidate(a.address())));
  }

  template <class E>
  static std::vector<E> of(const RtcEndpoint& e) {
    // Copies the events of one type and leaves the list as it is, so the result covers everything
    // since the endpoint was made and not just the time since the last call.
    std::vector<E> out;
    for (const auto& ev : e.events)
      if (auto* x = std::get_if<E>(&ev)) out.push_back(*x);
    return out;
  }
  bool connected() { return a.rtc().connected() && b.rtc().connected(); }

  // Sends `count` packets each way, one per millisecond, payload = sequence number bytes.
  void talk(int count) {
    for (int i = 0; i < count; ++i) {
      auto seq = static_cast<std::uint16_t>(i);
      // All bytes hold the low part of the number and the first is then replaced by the high part.
      // Packet 260 starts with 1, 4, which check_media compares with the RTP sequence number.
      std::vector<std::uint8_t> payload(160, static_cast<std::uint8_t>(i));
      payload[0] = static_cast<std::uint8_t>(seq >> 8);
      // The timestamp advances by 960, which is 20 ms at 48 kHz, although the packets leave about
      // 1 ms apart.
      EXPECT_TRUE(a.rtc().send_rtp("a0", 111, seq, seq * 960u, std::chrono::system_clock::now(), payload));
      EXPECT_TRUE(b.rtc().send_rtp("b0", 111, seq, seq * 960u, std::chrono::system_clock::now(), payload));
      // The condition is never true, so the pump runs for its full time. This spaces the packets
      // and moves data on both sockets.
      testing::pump_until(
          {&a, &b}, [] { return false; }, 1ms);
    }
  }
  // Checks that each packet arrived on the right stream with the payload that belongs to its
  // number. It checks neither order nor count and passes on an empty list, so callers test the
  // size themselves.
  static void check_media(const std::vector<rtc_event::Media>& got, std::string_view mid,
                          std::uint32_t ssrc) {
    for (const auto& m : got) {
      EXPECT_EQ(m.mid, mid);
      EXPECT_EQ(m.ssrc, ssrc);
      EXPECT_EQ(m.payload_type, 111);
      ASSERT_EQ(m.payload.size(), 160u);
      EXPECT_EQ(m.payload[0], m.sequence >> 8);
      EXPECT_EQ(m.payload[1], static_cast<std::uint8_t>(m.sequence));
    }
  }
};

TEST(RtcLoopback, ConnectsAndCarriesMediaBothWays) {
  Call call;
  // The 5 s are only an upper limit: the pump stops as soon as both ends are connected.
  ASSERT_TRUE(testing::pump_until(
      {&call.a, &call.b}, [&] { return call.connected(); }, 5s));
  EXPECT_EQ(Call::of<rtc_event::Connected>(call.a).size(), 1u);
  EXPECT_TRUE(Call::of<rtc_event::Failed>(call.a).empty());
  call.talk(100);
  // Reports go out every second; the second round carries the round trip.
  testing::pump_until(
      {&call.a, &call.b}, [] { return false; }, 2500ms);
  auto at_a = Call::of<rtc_event::Media>(call.a);
  auto at_b = Call::of<rtc_event::Media>(call.b);
  EXPECT_EQ(at_a.size(), 100u);
  EXPECT_EQ(at_b.size(), 100u);
  Call::check_media(at_a, "b0", 2222);
  Call::check_media(at_b, "a0", 1111);

  // Reports went both ways: the sender knows its round trip and the loss the other side saw.
  auto egress = Call::of<rtc_event::EgressStats>(call.a);
  ASSERT_FALSE(egress.empty());
  EXPECT_EQ(egress.back().packets, 100u);
  // 100 packets of 160 bytes: only the payload is counted, not the headers.
  EXPECT_EQ(egress.back().bytes, 16000u);
  // The round trip and the loss are optional and exist only after a report from the other side, so
  // they are tested before being read.
  ASSERT_TRUE(egress.back().rtt);
  EXPECT_LT(*egress.back().rtt, 200ms);
  ASSERT_TRUE(egress.back().loss);
  EXPECT_EQ(*egress.back().loss, 0.0f);
  auto ingress = Call::of<rtc_event::IngressStats>(call.b);
  ASSERT_FALSE(ingress.empty());
  EXPECT_EQ(ingress.back().packets, 100u);
  EXPECT_EQ(ingress.back().mid, "a0");
  EXPECT_EQ(call.a.rtc().counters().srtp_failures + call.b.rtc().counters().srtp_failures, 0u);
}

TEST(RtcLoopback, SurvivesLossAndReordering) {
  Call call;
  // Each end impairs what it sends, so A's setting decides what B receives. Different seeds keep
  // the two directions from losing the same packets.
  call.a.impair(0.10, 0.10, 1);
  call.b.impair(0.10, 0.10, 2);
  ASSERT_TRUE(testing::pump_until(
      {&call.a, &call.b}, [&] { return call.connected(); }, 20s));
  call.talk(300);
  testing::pump_until(
      {&call.a, &call.b}, [] { return false; }, 2500ms);
  auto at_a = Call::of<rtc_event::Media>(call.a);
  auto at_b = Call::of<rtc_event::Media>(call.b);
  // About 270 of 300 are expected at 10 % loss. The lower bound of 230 leaves room for chance, and
  // the upper one shows that something really was lost.
  EXPECT_GT(at_a.size(), 230u);
  EXPECT_LT(at_a.size(), 300u);
  EXPECT_GT(at_b.size(), 230u);
  Call::check_media(at_a, "b0", 2222);
  Call::check_media(at_b, "a0", 1111);
  // Some arrived out of order and were still accepted.
  bool reordered = false;
  // Numbers stay below 300 and do not wrap, so a smaller number after a larger one means a late
  // packet.
  for (std::size_t i = 1; i < at_b.size(); ++i) reordered |= at_b[i].sequence < at_b[i - 1].sequence;
  EXPECT_TRUE(reordered);
  EXPECT_GT(call.a.held, 0u);
  // Packets that arrive late must still pass SRTP, so reordering may not be taken for replay or
  // damage.
  EXPECT_EQ(call.b.rtc().counters().srtp_failures, 0u);
  // The receiver's loss estimate reached the sender.
  auto egress = Call::of<rtc_event::EgressStats>(call.a);
  ASSERT_FALSE(egress.empty());
  ASSERT_TRUE(egress.back().loss);
}

TEST(RtcLoopback, FeedbackOnlyWhenTurnedOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "feedback on" : "feedback off");
    Call call(true, on);
    ASSERT_TRUE(testing::pump_until(
        {&call.a, &call.b}, [&] { return call.connected(); }, 5s));
    // Set only after the connection is up, so the loss hits the media and not the handshake. About
    // 20 of the 100 packets go missing.
    call.a.impair(0.2, 0, 3);
    call.talk(100);
    // Comparing with the flag covers both runs: at least one NACK when feedback is on, none when
    // it is off.
    EXPECT_EQ(call.b.rtc().counters().nacks_sent > 0, on);
    EXPECT_EQ(call.a.rtc().counters().nacks_received > 0, on);
    EXPECT_EQ(call.a.rtc().counters().nacks_sent, 0u);  // nothing was lost towards A
    call.a.impair(0, 0, 3);
    // The request succeeds for a known incoming stream even with feedback off. In that case
    // nothing reaches the other side, which the count of requests below shows.
    ASSERT_TRUE(call.b.rtc().request_keyframe(1111, false));
    ASSERT_TRUE(call.b.rtc().request_keyframe(1111, true));
    EXPECT_FALSE(call.b.rtc().request_keyframe(4242, false));  // not an incoming stream
    testing::pump_until(
        {&call.a, &call.b}, [] { return false; }, 200ms);
    auto requests = Call::of<rtc_event::KeyframeRequest>(call.a);
    ASSERT_EQ(requests.size(), on ? 2u : 0u);
    if (on) {
      EXPECT_EQ(requests[0].mid, "a0");
      EXPECT_FALSE(requests[0].full);
      EXPECT_TRUE(requests[1].full);
    }
  }
}

TEST(RtcLoopback, TransportWideFeedbackWithItsExtension) {
  for (bool extension : {false, true}) {
    SCOPED_TRACE(extension ? "extension configured" : "no extension id");
    auto config = RtcConfig::defaults();  // transport-wide feedback on
    // Both ends are built from this configuration, so they agree on the id of the extension.
    if (extension) config.extensions.transport_cc = 3;
    RtcEndpoint a(Rtc::create(config, std::chrono::steady_clock::now()).value());
    RtcEndpoint b(Rtc::create(config, std::chrono::steady_clock::now()).value());
    Rtc& ra = a.rtc();
    Rtc& rb = b.rtc();
    ASSERT_TRUE(testing::introduce(a, b));
    ra.declare_media("a0", MediaKind::audio);
    rb.declare_media("a0", MediaKind::audio);
    ASSERT_TRUE(ra.declare_send_stream("a0", 7));
    ASSERT_TRUE(rb.expect_receive_stream("a0", 7, false));
    ASSERT_TRUE(ra.add_remote_candidate(host_candidate(b.address())));
    ASSERT_TRUE(testing::pump_until(
        {&a, &b}, [&] { return ra.connected() && rb.connected(); }, 5s));
    // Only packets from A are lost. The feedback from B travels unimpaired, which the exact count
    // below depends on.
    a.impair(0.1, 0, 4);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(ra.send_rtp("a0", 111, static_cast<std::uint16_t>(i), i * 960u,
                              std::chrono::system_clock::now(), std::vector<std::uint8_t>(50)));
      testing::pump_until(
          {&a, &b}, [] { return false; }, 1ms);
    }
    // Gives B time to report on the last packets before the counters are compared.
    testing::pump_until(
        {&a, &b}, [] { return false; }, 300ms);
    auto received = Call::of<rtc_event::Media>(b).size();
    EXPECT_EQ(rb.counters().twcc_feedback_sent > 0, extension);
    // Every packet B saw arrive is acknowledged (feedback lost on the way back is not).
    EXPECT_EQ(ra.counters().twcc_acked, extension ? received : 0u);
  }
}

TEST(RtcLoopback, UnpinnedPeerNeverConnects) {
  Call call(/*pin_b=*/false);
  // Stops as soon as B reports the failure, so the 5 s are used up only if none comes.
  testing::pump_until(
      {&call.a, &call.b}, [&] { return !Call::of<rtc_event::Failed>(call.b).empty(); }, 5s);
  EXPECT_FALSE(call.connected());
  auto failed = Call::of<rtc_event::Failed>(call.b);
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed[0].reason.find("fingerprint"), std::string::npos) << failed[0].reason;
  // A connection that never came up refuses to send and says so in its result.
  EXPECT_FALSE(
      call.b.rtc().send_rtp("b0", 111, 1, 1, std::chrono::system_clock::now(), std::vector<std::uint8_t>(4)));
}

TEST(RtcLoopback, DropsWhatIsNotOurs) {
  Call call;
  ASSERT_TRUE(testing::pump_until(
      {&call.a, &call.b}, [&] { return call.connected(); }, 5s));
  Rtc& rb = call.b.rtc();
  auto now = std::chrono::steady_clock::now();
  auto stranger = Address::v4(127, 0, 0, 1, 9);
  // A plain RTP packet: version 2, payload type 111, sequence number 1, timestamp 1 and SSRC
  // 0x0457, which is 1111, the stream B expects from A. Ten bytes of payload follow.
  std::vector<std::uint8_t> rtp{0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0x04, 0x57, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The stream number is right, but the source is not a valid peer address, so the packet is
  // refused before SRTP sees it.
  EXPECT_FALSE(rb.handle_input(now, stranger, call.b.address(), rtp));
  EXPECT_EQ(rb.counters().unknown_source, 1u);
  // From the peer's address but not SRTP-protected: refused by the tag check.
  EXPECT_TRUE(rb.handle_input(now, call.a.address(), call.b.address(), rtp));
  // The call above returned true although the packet was dropped. The result says that the input
  // was taken as ours, not that it was good.
  EXPECT_EQ(rb.counters().srtp_failures, 1u);
  // A first byte of 0xFF belongs to none of the protocols sharing the socket, and it is not
  // counted as STUN.
  EXPECT_FALSE(
      rb.handle_input(now, call.a.address(), call.b.address(), std::vector<std::uint8_t>{0xFF, 1, 2}));
  // A first byte of 0 selects STUN, but three bytes are too short for its 20-byte header, so this
  // one raises the counter.
  EXPECT_FALSE(
      rb.handle_input(now, call.a.address(), call.b.address(), std::vector<std::uint8_t>{0x00, 1, 2}));
  EXPECT_EQ(rb.counters().malformed_stun, 1u);
  // An empty datagram has no first byte to sort by and must be refused without reading it.
  EXPECT_FALSE(rb.handle_input(now, call.a.address(), call.b.address(), {}));
}

}  // namespace
}  // namespace kestrune::rtc
