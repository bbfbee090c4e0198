// RTP and RTCP codecs with their malformed inputs, and the report maths:
// loss over sequence wrap, interarrival jitter, round-trip time.

#include <gtest/gtest.h>

#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"

namespace kestrune::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Checks the codecs by writing a packet, reading it back and comparing fields, and by giving the
// readers byte strings that each break one rule. The report maths runs on made-up arrival times
// instead of a real clock, so loss, jitter and delay have exact or narrowly bounded results.
// ReceiveStats keeps state between calls: a report covers the interval since the one before, so
// the order of packets and reports matters.
TEST(RtpCodec, RoundTripsWithExtensions) {
  RtpExtensionIds ids{1, 3};
  RtpHeader h;
  h.marker = true;
  h.payload_type = 111;
  h.sequence = 65535;
  h.timestamp = 0xDEADBEEF;
  h.ssrc = 0x01020304;
  h.mid = "rx12";
  // 513 is 0x0201, whose two bytes differ, so a swapped byte order would read back as 258.
  h.transport_sequence = 513;
  Bytes payload{9, 8, 7};
  auto packet = write_rtp(h, ids, payload);
  auto v = read_rtp(packet, ids);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->header.marker);
  EXPECT_EQ(v->header.payload_type, 111);
  EXPECT_EQ(v->header.sequence, 65535);
  EXPECT_EQ(v->header.timestamp, 0xDEADBEEF);
  EXPECT_EQ(v->header.ssrc, 0x01020304u);
  EXPECT_EQ(v->header.mid, "rx12");
  EXPECT_EQ(v->header.transport_sequence, 513);
  EXPECT_EQ(Bytes(packet.begin() + static_cast<long>(v->payload_offset), packet.end()), payload);
  // Without configured ids nothing is written and nothing is read.
  EXPECT_EQ(write_rtp(h, {}, payload).size(), 15u);
  EXPECT_FALSE(read_rtp(packet, {})->header.mid);
}

TEST(RtpCodec, ReadsTwoByteExtensionsAndPadding) {
  // Two-byte header extension with mid "a0", then two bytes of padding.
  Bytes p{0xB0, 111, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x10, 0x00, 0, 1, 5, 2, 'a', '0', 0xAA, 0x00, 2};
  // Of the 23 bytes, 12 are fixed header, 4 extension header and 4 the extension word. That leaves
  // 3, and two bytes of padding reduce the payload to one.
  auto v = read_rtp(p, {5, std::nullopt});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->header.mid, "a0");
  EXPECT_EQ(v->payload_size, 1u);
  EXPECT_EQ(p[v->payload_offset], 0xAA);
}

TEST(RtpCodec, RefusesMalformedPackets) {
  // A 12-byte header and two bytes of payload. The unchanged packet is accepted at the end of the
  // test, so each refusal comes from the change and not from the base.
  const Bytes good{0x80, 111, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2};
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"short", Bytes(good.begin(), good.begin() + 11)},
      {"version 1", with([](Bytes& b) { b[0] = 0x40; })},
      {"csrcs past the end", with([](Bytes& b) { b[0] = 0x81; })},
      {"extension header past the end", with([](Bytes& b) { b[0] = 0x90; })},
      {"extension words past the end", with([](Bytes& b) {
         b[0] = 0x90;
         // The extension goes right after the fixed header at offset 12. It announces nine words,
         // 36 bytes, where only the two payload bytes follow.
         b.insert(b.begin() + 12, {0xBE, 0xDE, 0, 9});
       })},
      {"one-byte element past the block", with([](Bytes& b) {
         b[0] = 0x90;
         // The element's length nibble of 15 means 16 bytes, but the block is a single word of 4.
         b.insert(b.begin() + 12, {0xBE, 0xDE, 0, 1, 0x1F, 0, 0, 0});
       })},
      {"padding of zero", with([](Bytes& b) {
         b[0] = 0xA0;
         // The last byte counts the padding including itself, so zero can't be right when the
         // padding bit is set.
         b.back() = 0;
       })},
      {"padding past the payload", with([](Bytes& b) {
         b[0] = 0xA0;
         // Nine bytes of padding do not fit into a payload of two.
         b.back() = 9;
       })},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(read_rtp(bytes, {1, 2})) << name;
  EXPECT_TRUE(read_rtp(good, {}));
}

TEST(RtcpCodec, CompoundPacketsRoundTrip) {
  // The loss of -3 tests sign extension, since the wire field is a signed 24-bit number.
  ReportBlock block{0xAABBCCDD, 25, -3, 70000, 480, 0x12345678, 65536};
  // Several values sit on encoding edges. In the NACK, 101 and 116 are the first and last numbers
  // that the 16-bit mask after 100 can name, so 200 needs a second entry. The feedback's eight
  // entries run from 65530 across the wrap to 1, and its deltas 255 and 256 lie on both sides of
  // the one-byte limit.
  const std::vector<RtcpPacket> packets = {
      rtcp::SenderReport{1, 0x0102030405060708, 960, 50, 5000, {block}},
      rtcp::ReceiverReport{2, {block, block}},
      rtcp::Sdes{{{1, "kestrune"}, {2, "x"}}},
      rtcp::Bye{{1, 2}},
      rtcp::Nack{3, 4, {100, 101, 116, 200}},
      rtcp::Pli{3, 4},
      rtcp::Fir{3, {{4, 7}, {5, 8}}},
      rtcp::Remb{3, 1500000, {4, 5}},
      rtcp::TransportFeedback{3, 4, 65530, -5, 2, {1, std::nullopt, std::nullopt, 300, -4, 0, 255, 256}},
  };
  Bytes out;
  // write_rtcp appends, so all packets share one buffer and the reader has to split them by their
  // length fields.
  for (const auto& p : packets) write_rtcp(p, out);
  auto back = read_rtcp(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // A bitrate sent as mantissa and exponent can be rounded, so this packet is compared within
    // about 23 bit/s and skips the exact comparison below.
    if (auto* remb = std::get_if<rtcp::Remb>(&(*back)[i])) {
      EXPECT_NEAR(double(remb->bitrate), 1500000.0, 1500000.0 / 65536);  // mantissa and exponent
      EXPECT_EQ(remb->ssrcs, (std::vector<std::uint32_t>{4, 5}));
      continue;
    }
    EXPECT_EQ((*back)[i], packets[i]) << i;
  }
}

TEST(RtcpCodec, RefusesMalformedPackets) {
  Bytes rr;
  write_rtcp(rtcp::ReceiverReport{2, {ReportBlock{}}}, rr);
  auto with = [&](auto change) {
    Bytes b = rr;
    change(b);
    return b;
  };
  // The base report is 32 bytes: 4 of header, 4 of SSRC and one block of 24, giving a length field
  // of 7. Adding one claims 36 bytes, and a count of two asks for a second block that is not
  // there.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"short header", Bytes(rr.begin(), rr.begin() + 3)},
      {"version 1", with([](Bytes& b) { b[0] = 0x41; })},
      {"length past the datagram", with([](Bytes& b) { b[3] += 1; })},
      {"count beyond the body", with([](Bytes& b) { b[0] = 0x82; })},
      {"trailing bytes", with([](Bytes& b) {
         // Two bytes are too few for another 4-byte header.
         b.insert(b.end(), {0x80, 0xC9});
       })},
      {"padding past the body", with([](Bytes& b) {
         b[0] |= 0x20;
         b.back() = 0xFF;
       })},
      {"not an RTCP type", with([](Bytes& b) { b[1] = 0x60; })},
      {"SDES item past the end", Bytes{0x81, 202, 0, 2, 0, 0, 0, 1, 1, 40, 'a', 'b'}},
      {"REMB with too many SSRCs",
       Bytes{0x8F, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 9, 0, 0, 1}},
      // Transport feedback announcing three small deltas and carrying two.
      {"feedback deltas past the end",
       Bytes{0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0, 0, 0, 0x20, 0x03, 1, 2}},
      {"feedback chunks past the end",
       Bytes{0x8F, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(read_rtcp(bytes)) << name;
  EXPECT_TRUE(read_rtcp(rr));
}

TEST(RtcpMaths, LossCountsAcrossTheSequenceWrap) {
  ReceiveStats stats(48000);
  auto t = std::chrono::steady_clock::time_point{};
  // 65530 .. 9 with 65535 and 3 missing: 16 expected, 14 received.
  for (std::uint32_t s = 65530; s < 65536 + 10; ++s) {
    // The cast wraps 65536 to 0, while s itself keeps growing and so do the timestamps made from
    // it.
    auto seq = static_cast<std::uint16_t>(s);
    if (seq == 65535 || seq == 3) continue;
    stats.on_packet(seq, s * 960, t, 100);
    t += 20ms;
  }
  auto block = stats.report(7, t);
  EXPECT_EQ(block.ssrc, 7u);
  EXPECT_EQ(block.cumulative_lost, 2);
  // The upper 16 bits count wraps: one wrap and sequence 9 give 65545.
  EXPECT_EQ(block.highest_sequence, 65536u + 9);
  // The fraction is in 256ths: two lost of 16 expected is 32.
  EXPECT_EQ(block.fraction_lost, 2 * 256 / 16);
  EXPECT_EQ(stats.packets(), 14u);
  EXPECT_EQ(stats.bytes(), 1400u);
  // A late (reordered) packet counts as received without moving the top.
  stats.on_packet(3, 3 * 960, t, 100);
  auto next = stats.report(7, t);
  EXPECT_EQ(next.cumulative_lost, 1);
  // No new sequence numbers were expected since the last report, so the interval shows no loss
  // although one packet is still missing in total.
  EXPECT_EQ(next.fraction_lost, 0);
  EXPECT_EQ(next.highest_sequence, 65536u + 9);
}

TEST(RtcpMaths, JitterFollowsTheArrivalSpread) {
  ReceiveStats steady(48000), shaky(48000);
  auto t = std::chrono::steady_clock::time_point{};
  for (std::uint32_t i = 0; i < 500; ++i) {
    steady.on_packet(static_cast<std::uint16_t>(i), i * 960, t + i * 20ms, 10);
    // Every other packet 10 ms late: |D| = 480 units each time, so J tends to 480.
    shaky.on_packet(static_cast<std::uint16_t>(i), i * 960, t + i * 20ms + (i % 2) * 10ms, 10);
  }
  EXPECT_EQ(steady.jitter(), 0u);
  // Each step moves J a sixteenth of the way to |D|, so after 500 packets the start from zero has
  // faded out.
  EXPECT_NEAR(shaky.jitter(), 480, 5);
}

TEST(RtcpMaths, RoundTripFromTheReportBlock) {
  auto wall = std::chrono::system_clock::time_point{} + 1000000s;
  auto sent = ntp_time(wall);
  // The peer held our report 250 ms; it arrives back 400 ms after we sent it.
  ReportBlock block;
  block.last_sr = ntp_middle(sent);
  // The delay is in units of 1/65536 second, so 16384 is 250 ms.
  block.delay_since_last_sr = 65536 / 4;
  auto rtt = round_trip(block, ntp_time(wall + 400ms));
  ASSERT_TRUE(rtt);
  // 400 ms less the 250 ms held leaves 150000 us. The tolerance absorbs rounding, as one unit is
  // about 15 us.
  EXPECT_NEAR(double(rtt->count()), 150000.0, 100.0);
  // A zero here means the peer has had no sender report yet, so there is nothing to measure from.
  block.last_sr = 0;
  EXPECT_FALSE(round_trip(block, ntp_time(wall)));
  // The receiver side fills LSR and DLSR from the last sender report.
  ReceiveStats stats(48000);
  auto t = std::chrono::steady_clock::time_point{};
  stats.on_packet(1, 0, t, 1);
  stats.on_sender_report(sent, t);
  auto b = stats.report(1, t + 500ms);
  EXPECT_EQ(b.last_sr, ntp_middle(sent));
  // 500 ms in units of 1/65536 second is 32768.
  EXPECT_EQ(b.delay_since_last_sr, 65536u / 2);
}

}  // namespace
}  // namespace kestrune::rtc
