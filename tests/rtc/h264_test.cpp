// H.264 over RTP: Annex B splitting, packetising into single units, STAP-A
// and FU-A, and putting units back together through reordering, loss,
// sequence wrap-around and malformed payloads; a libx264 stream carried
// through and decoded by libavcodec.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "rtc/h264.hpp"
#include "support/h264_streams.hpp"

namespace kestrune::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A NAL unit of `size` bytes with the given header byte and a body that
// never holds a start code.
Bytes make_nal(std::uint8_t header, std::size_t size) {
  // The size must be at least 1, because the header is written into b[0] without a check.
  Bytes b(size);
  b[0] = header;
  // The values stay within 1 to 250, so the body holds no zero byte at all: i = 1 gives 8, i = 250
  // gives 1. The pattern repeats only every 250 bytes, so pieces joined in the wrong order usually
  // show up in a comparison.
  for (std::size_t i = 1; i < size; ++i) b[i] = static_cast<std::uint8_t>(1 + (i * 7) % 250);
  return b;
}

// Puts a four-byte start code before each unit. The depacketizer writes the same form, so the
// tests compare its data with this result byte for byte.
Bytes to_annex_b(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// Copies each unit into a vector of its own, so that EXPECT_EQ can compare contents directly.
std::vector<Bytes> split_units(std::span<const std::uint8_t> stream) {
  std::vector<Bytes> out;
  for (auto u : split_annex_b(stream)) out.emplace_back(u.begin(), u.end());
  return out;
}

// An access unit as an encoder writes it: SPS, PPS, then the slice.
std::vector<Bytes> encoded_unit(std::size_t slice_size, bool idr = false) {
  // The low five bits of the header are the NAL type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5
  // (IDR slice) and 0x41 is 1 (non-IDR slice). The next two bits are the NRI, 3 for the first
  // three and 2 for 0x41.
  return {make_nal(0x67, 12), make_nal(0x68, 4), make_nal(idr ? 0x65 : 0x41, slice_size)};
}

// The fields of an RTP packet that the depacketizer needs, kept together so that tests can
// shuffle, drop or repeat whole packets before pushing them.
struct H264TestPacket {
  std::uint16_t sequence;
  std::uint32_t rtp_time;
  bool marker;
  Bytes payload;
};

// The packets of consecutive access units, numbered from `first_sequence`.
std::vector<H264TestPacket> packetize_units(const std::vector<std::vector<Bytes>>& units,
                                            std::uint16_t first_sequence,
                                            std::size_t max_payload = kH264RtpPayload) {
  std::vector<H264TestPacket> out;
  std::uint16_t seq = first_sequence;
  std::uint32_t time = 90000;
  for (const auto& u : units) {
    auto payloads = packetize_h264(to_annex_b(u), max_payload);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      // Only the last payload of a unit carries the marker. The 16-bit counter wraps by itself, so
      // 65535 is followed by 0.
      out.push_back({seq++, time, i + 1 == payloads.size(), std::move(payloads[i])});
    }
    // One frame at 30 frames per second on the 90 kHz video clock. All packets of a unit share one
    // time, and the change of time separates units.
    time += 3000;
  }
  return out;
}

// One push may return no unit, one or several, so the results are gathered in order. The
// depacketizer stays with the caller, who can read its counters afterwards. Nothing is flushed at
// the end: units still waiting behind a gap are not in the result.
std::vector<H264AccessUnit> depacketize_all(H264Depacketizer& d, const std::vector<H264TestPacket>& packets) {
  std::vector<H264AccessUnit> out;
  for (const auto& p : packets) {
    for (auto& u : d.push(p.sequence, p.rtp_time, p.marker, p.payload)) out.push_back(std::move(u));
  }
  return out;
}

TEST(H264AnnexB, SplitsBothStartCodesAndDropsTrailingZeros) {
  // Four zeros and a 1 follow the first unit. The last two zeros belong to the start code and the
  // others are dropped, so the unit ends at 2. The two adjacent start codes enclose an empty unit.
  // The single zero in 0x65, 0, 9 is data and must stay.
  const Bytes stream{0xAA, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0, 0, 1, 0x65, 0, 9};
  const auto units = split_units(stream);
  ASSERT_EQ(units.size(), 3u);  // leading garbage and the empty unit are skipped
  EXPECT_EQ(units[0], (Bytes{0x67, 1, 2}));
  EXPECT_EQ(units[1], (Bytes{0x68, 3}));
  EXPECT_EQ(units[2], (Bytes{0x65, 0, 9}));
  // Without a start code there is no unit, and a start code with nothing after it gives none
  // either.
  EXPECT_TRUE(split_annex_b(Bytes{0x65, 1, 2, 3}).empty());
  EXPECT_TRUE(split_annex_b(Bytes{0, 0, 1}).empty());
  EXPECT_TRUE(split_annex_b(Bytes{}).empty());
}

TEST(H264Packetizer, ChoosesSingleAggregateOrFragments) {
  struct Case {
    const char* name;
    std::vector<Bytes> nals;
    std::size_t max_payload;
    std::vector<std::uint8_t> types;  // NAL type of each payload's first byte
  };
  // A STAP-A costs one header byte plus a two-byte size per unit: 1 + 2 + 597 + 2 + 598 = 1200
  // just fits, and one byte more does not. An FU-A spends two bytes and leaves out the unit's own
  // header, so at 1200 it carries 1198 body bytes: 3000 bytes need three fragments, 1201 need two.
  // At a limit of 3 each fragment carries one byte, so a body of 4 takes four.
  const std::vector<Case> cases{
      {"one small unit alone", {make_nal(0x41, 500)}, 1200, {1}},
      {"parameter sets and a small slice in one STAP-A", encoded_unit(500), 1200, {24}},
      {"parameter sets aggregated, the large slice fragmented", encoded_unit(3000), 1200, {24, 28, 28, 28}},
      {"exactly the limit stays whole", {make_nal(0x41, 1200)}, 1200, {1}},
      {"one byte over fragments", {make_nal(0x41, 1201)}, 1200, {28, 28}},
      {"an aggregate exactly at the limit", {make_nal(0x41, 597), make_nal(0x41, 598)}, 1200, {24}},
      {"an aggregate one byte over is two singles", {make_nal(0x41, 598), make_nal(0x41, 598)}, 1200, {1, 1}},
      {"the smallest usable limit", {make_nal(0x65, 5)}, 3, {28, 28, 28, 28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payloads = packetize_h264(to_annex_b(c.nals), c.max_payload);
    std::vector<std::uint8_t> types;
    for (const auto& p : payloads) {
      EXPECT_LE(p.size(), c.max_payload);
      // For a fragment this gives 28, the type of the payload, not the type of the unit inside,
      // which sits in the second byte.
      types.push_back(p[0] & 0x1F);
    }
    EXPECT_EQ(types, c.types);
  }
  // A limit of 2 is used up by the two FU-A header bytes, so no body could be carried and the
  // result is empty. Input without a start code has no units to send.
  EXPECT_TRUE(packetize_h264(to_annex_b({make_nal(0x41, 5)}), 2).empty());
  EXPECT_TRUE(packetize_h264(Bytes{1, 2, 3}, 1200).empty());
}

TEST(H264Packetizer, AggregateAndFragmentHeadersCarryTheUnitsBits) {
  const auto payloads =
      packetize_h264(to_annex_b({make_nal(0x27, 5), make_nal(0x68, 3), make_nal(0x65, 2000)}), 1200);
  // The two small units share one STAP-A, and the 2000-byte slice has 1999 body bytes, which take
  // two fragments.
  ASSERT_EQ(payloads.size(), 3u);
  // 0x27 has NRI 1 and 0x68 has NRI 3. The aggregate takes the larger: 3 in the NRI bits and type
  // 24 give 0x78.
  EXPECT_EQ(payloads[0][0], 0x78);  // STAP-A with the highest NRI of its units (3)
  // The size of the first unit is a 16-bit big-endian number, here 5, and it counts the unit's
  // header byte.
  EXPECT_EQ(payloads[0][1], 0);
  EXPECT_EQ(payloads[0][2], 5);
  EXPECT_EQ(payloads[1][0], 0x7C);  // FU-A indicator with the slice's NRI
  EXPECT_EQ(payloads[1][1], 0x85);  // start, type 5
  EXPECT_EQ(payloads[2][1], 0x45);  // end, type 5
}

TEST(H264RoundTrip, UnitsComeBackWholeAtEveryPayloadLimit) {
  // The sizes reach from a slice that is only a header byte to one of 70000 bytes, more than the
  // 16-bit size field of an aggregate can express.
  const std::vector<std::vector<Bytes>> units{encoded_unit(40000, true), encoded_unit(800),
                                              encoded_unit(1199),        encoded_unit(1),
                                              {make_nal(0x41, 70000)},   encoded_unit(2401)};
  // At a limit of 3 the 70000-byte slice becomes 69999 fragments, more than there are 16-bit
  // sequence numbers. The unit therefore survives only if the depacketizer extends the numbers
  // across the wrap.
  for (std::size_t max_payload : {std::size_t{3}, std::size_t{4}, std::size_t{100}, kH264RtpPayload,
                                  std::size_t{1201}, std::size_t{100000}}) {
    SCOPED_TRACE(max_payload);
    // A new depacketizer for each limit, so that the sequence start and the counters checked below
    // belong to this run alone.
    H264Depacketizer d;
    const auto out = depacketize_all(d, packetize_units(units, 100, max_payload));
    ASSERT_EQ(out.size(), units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(out[i].data, to_annex_b(units[i]));
      EXPECT_EQ(out[i].rtp_time, 90000u + 3000u * i);
      EXPECT_EQ(out[i].idr, i == 0);
      // The first unit counts as contiguous too, since its opening packet was seen. A stream
      // joined in the middle of a unit differs in this.
      EXPECT_TRUE(out[i].contiguous);
    }
    // Reported sequence numbers are extended beyond 16 bits and begin one full cycle up, so packet
    // number 100 is reported as 65636.
    EXPECT_EQ(out.front().first_sequence, 0x10000u + 100);
    EXPECT_EQ(d.lost(), 0u);
    EXPECT_EQ(d.counters().malformed, 0u);
  }
}

TEST(H264RoundTrip, ReorderedPacketsWithinTheWindowAreRestored) {
  const std::vector<std::vector<Bytes>> units{encoded_unit(5000, true), encoded_unit(3000), encoded_unit(100),
                                              encoded_unit(4000)};
  auto packets = packetize_units(units, 7);
  // The fixed seed keeps the order the same from run to run with a given standard library.
  std::mt19937 rng(42);
  // Shuffle within blocks of five after the first packet (which sets where
  // the stream starts), so every packet stays near its place.
  for (std::size_t i = 1; i + 5 <= packets.size(); i += 5) {
    // A packet moves at most four places. The loop condition keeps the range inside the vector,
    // and a remainder shorter than five stays in order.
    std::shuffle(packets.begin() + static_cast<long>(i), packets.begin() + static_cast<long>(i + 5), rng);
  }
  // And one duplicate, which is ignored.
  packets.push_back(packets[3]);
  H264Depacketizer d;
  const auto out = depacketize_all(d, packets);
  ASSERT_EQ(out.size(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(out[i].data, to_annex_b(units[i]));
  EXPECT_EQ(d.lost(), 0u);
  // The duplicate comes after everything has been released, so it is counted as late and produces
  // neither a second unit nor a loss.
  EXPECT_EQ(d.counters().late, 1u);
}

TEST(H264RoundTrip, SequenceNumbersWrapAround) {
  const std::vector<std::vector<Bytes>> units{encoded_unit(5000, true), encoded_unit(5000),
                                              encoded_unit(5000)};
  auto packets = packetize_units(units, 65530);
  // Packet 5 has number 65535 and packet 7 has number 1, so 1 and 0 arrive before 65535. Compared
  // as plain 16-bit values, 65535 would look like the newest of the three.
  std::swap(packets[5], packets[7]);  // across the wrap
  H264Depacketizer d;
  const auto out = depacketize_all(d, packets);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].first_sequence, 0x10000u + 65530);
  // The extended number keeps counting past the wrap: packet 6, sent as 0, is 0x20000.
  EXPECT_EQ(out[2].last_sequence, 0x10000u + 65530 + packets.size() - 1);
  for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(out[i].data, to_annex_b(units[i]));
}

TEST(H264RoundTrip, ALibx264StreamDecodesTheSameAfterTheTrip) {
  const auto stream = testing::encode_h264_stream(
      {.profile = "high", .width = 640, .height = 360, .frames = 30, .key_interval = 15, .b_frames = 2});
  ASSERT_TRUE(stream) << stream.error().message();
  std::vector<H264TestPacket> packets;
  // Close enough to the top that a stream of more than 536 packets also crosses the wrap.
  std::uint16_t sequence = 65000;
  for (std::size_t i = 0; i < stream->access_units.size(); ++i) {
    auto payloads = packetize_h264(stream->access_units[i], kH264RtpPayload);
    // A unit without payloads would vanish from the stream and shift the later units against their
    // indices.
    ASSERT_FALSE(payloads.empty());
    for (std::size_t p = 0; p < payloads.size(); ++p) {
      // The time follows the order of the stream, not the order of display, which differs once
      // B-frames are present. Here it only has to be different for each access unit.
      packets.push_back({sequence++, static_cast<std::uint32_t>(3000 * i), p + 1 == payloads.size(),
                         std::move(payloads[p])});
    }
  }
  std::mt19937 rng(7);
  for (std::size_t i = 1; i + 4 <= packets.size(); i += 4) {
    std::shuffle(packets.begin() + static_cast<long>(i), packets.begin() + static_cast<long>(i + 4), rng);
  }
  H264Depacketizer d;
  const auto units = depacketize_all(d, packets);
  // This must hold before the loop, which indexes the source stream by the position of the
  // received units.
  ASSERT_EQ(units.size(), stream->access_units.size());
  // Starting from a copy keeps the stream's other fields, so the two decoder inputs differ only in
  // the access units put in below.
  testing::H264Stream carried = *stream;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Compared unit by unit because the depacketizer writes four-byte start codes, while an
    // encoder may also write three-byte ones.
    EXPECT_EQ(split_units(units[i].data), split_units(stream->access_units[i])) << i;
    EXPECT_EQ(units[i].idr, stream->idr[i]) << i;
    carried.access_units[i] = units[i].data;
  }
  const auto original = testing::decode_h264_stream(*stream);
  const auto decoded = testing::decode_h264_stream(carried);
  ASSERT_TRUE(original && decoded);
  EXPECT_EQ(decoded->output_order, original->output_order);
  // Equal orders alone would also pass if both decodes lost the same frames, so the count is
  // checked against the access units sent.
  EXPECT_EQ(decoded->output_order.size(), stream->access_units.size());
}

TEST(H264Loss, AMissingPacketDropsOnlyItsUnit) {
  // Units of 5, 1, 5, 5 and 5 packets (STAP-A + FU-A, one STAP-A, ...).
  const std::vector<std::vector<Bytes>> units{encoded_unit(4500, true), encoded_unit(300), encoded_unit(4500),
                                              encoded_unit(4500), encoded_unit(4500)};
  const auto all = packetize_units(units, 1000);
  // The cases below name packets by index and rely on this layout: unit 0 is packets 0 to 4, unit
  // 1 is packet 5, unit 2 is 6 to 10, unit 3 is 11 to 15 and unit 4 is 16 to 20.
  ASSERT_EQ(all.size(), 21u);
  // The losses are indices into the packets and the survivors are indices into the units. The
  // contiguous flags run parallel to the survivors, and false marks the first unit delivered after
  // a dropped one.
  struct Case {
    const char* name;
    std::vector<std::size_t> lose;
    std::vector<std::size_t> survivors;
    std::vector<bool> contiguous;
  };
  const std::vector<Case> cases{
      {"a middle fragment", {8}, {0, 1, 3, 4}, {true, true, false, true}},
      {"a unit's first packet", {6}, {0, 1, 3, 4}, {true, true, false, true}},
      // The one lost packet must be the marker: the next unit is whole.
      {"a unit's last packet", {10}, {0, 1, 3, 4}, {true, true, false, true}},
      // Two lost packets may have held the next unit's start, so it goes too.
      {"a last packet and the next first", {10, 11}, {0, 1, 4}, {true, true, false}},
      // Nothing shows that the packet after it begins its unit.
      {"a single-packet unit", {5}, {0, 3, 4}, {true, false, true}},
      {"two packets of one unit", {12, 14}, {0, 1, 2, 4}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<H264TestPacket> sent;
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The remaining packets keep their sequence numbers, so the losses show up as gaps.
      if (std::find(c.lose.begin(), c.lose.end(), i) == c.lose.end()) sent.push_back(all[i]);
    }
    H264Depacketizer d({.reorder_window = 3});
    // Enough later packets to move the window past the loss.
    auto tail =
        packetize_units({encoded_unit(300), encoded_unit(300), encoded_unit(300), encoded_unit(300)}, 1021);
    // The tail continues the numbers at 1000 + 21, and its times must follow the five units before
    // it. Without the shift its first unit would have the same time as unit 0.
    for (auto& p : tail) p.rtp_time += 5 * 3000;
    sent.insert(sent.end(), tail.begin(), tail.end());
    const auto out = depacketize_all(d, sent);
    // Each tail unit fits in one packet, so the number of tail packets is also the number of tail
    // units.
    ASSERT_EQ(out.size(), c.survivors.size() + tail.size());
    for (std::size_t i = 0; i < c.survivors.size(); ++i) {
      EXPECT_EQ(out[i].data, to_annex_b(units[c.survivors[i]])) << i;
      EXPECT_EQ(out[i].contiguous, c.contiguous[i]) << i;
    }
    // Counts packets, not units: losing 12 and 14 gives 2 although only one unit is dropped.
    EXPECT_EQ(d.lost(), c.lose.size());
  }
}

TEST(H264Loss, AGapIsDeclaredOnlyWhenTheWindowHasPassed) {
  const auto packets = packetize_units(
      {encoded_unit(300), encoded_unit(300), encoded_unit(300), encoded_unit(300), encoded_unit(300)}, 0);
  H264Depacketizer d({.reorder_window = 3});
  // With nothing missing before it, a complete unit comes out at once and does not wait for the
  // window to fill.
  EXPECT_EQ(d.push(packets[0].sequence, packets[0].rtp_time, true, packets[0].payload).size(), 1u);
  // H264TestPacket 1 missing: 2 and 3 wait for it.
  EXPECT_TRUE(d.push(packets[2].sequence, packets[2].rtp_time, true, packets[2].payload).empty());
  EXPECT_TRUE(d.push(packets[3].sequence, packets[3].rtp_time, true, packets[3].payload).empty());
  EXPECT_EQ(d.lost(), 0u);
  // H264TestPacket 4 moves the window past 1: the unit after the loss is not known whole.
  const auto out = d.push(packets[4].sequence, packets[4].rtp_time, true, packets[4].payload);
  // Packet 4 is three past the missing packet 1, which equals the window, so the gap is given up
  // here and not at packet 3.
  EXPECT_EQ(d.lost(), 1u);
  // Unit 0 had already ended with its marker, so the missing packet may have been the start of
  // what packet 2 carries. Packet 2 is dropped for that reason, and units 3 and 4 come out
  // together.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rtp_time, packets[3].rtp_time);
  EXPECT_FALSE(out[0].contiguous);
  EXPECT_TRUE(out[1].contiguous);
  // H264TestPacket 1, now too late, is ignored.
  EXPECT_TRUE(d.push(packets[1].sequence, packets[1].rtp_time, true, packets[1].payload).empty());
  EXPECT_EQ(d.counters().late, 1u);
}

TEST(H264Depacketizer, RefusesMalformedPayloads) {
  // 0x7C is the FU-A indicator, type 28 with NRI 3. In the second byte 0x80 marks the start, 0x40
  // the end, and the low five bits hold the type of the unit, here 5.
  const Bytes fu_start{0x7C, 0x85, 1, 2};
  const Bytes fu_middle{0x7C, 0x05, 3};
  const Bytes fu_end{0x7C, 0x45, 4};
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;  // one unit, the marker on the last
  };
  // In the less obvious cases 0xC5 sets start and end together, and 0x41 as second byte is an end
  // for type 1 inside a unit of type 5. The size 9 has only two bytes behind it, the torn size has
  // one of its two bytes left, and 0x7D is type 29.
  const std::vector<Case> cases{
      {"empty payload", {Bytes{}}},
      {"fragment without a start", {fu_middle, fu_end}},
      {"fragment start and end in one", {Bytes{0x7C, 0xC5, 1}}},
      {"second start before the end", {fu_start, fu_start, fu_end}},
      {"marker before the fragment's end", {fu_start, fu_middle}},
      {"fragment of another type", {fu_start, Bytes{0x7C, 0x41, 4}}},
      {"single unit inside a fragment", {fu_start, Bytes{0x41, 1}, fu_end}},
      {"fragment header missing", {Bytes{0x7C}}},
      {"aggregate size past the end", {Bytes{0x78, 0, 9, 0x67, 1}}},
      {"aggregate with a torn size", {Bytes{0x78, 0, 1, 0x67, 0}}},
      {"aggregate with a zero size", {Bytes{0x78, 0, 0}}},
      {"aggregate without units", {Bytes{0x78}}},
      {"interleaved-mode FU-B", {Bytes{0x7D, 0x85, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H264Depacketizer d;
    // A good unit first puts the stream in step, so the drop counted later can only come from the
    // payloads of the case.
    EXPECT_EQ(d.push(9, 500, true, Bytes{0x65, 1}).size(), 1u);
    std::uint16_t seq = 10;
    std::vector<H264AccessUnit> out;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      for (auto& u : d.push(seq++, 1000, i + 1 == c.payloads.size(), c.payloads[i])) out.push_back(u);
    }
    EXPECT_TRUE(out.empty());
    // At least one, because a broken unit may hold several payloads that are refused, while the
    // unit itself is counted as dropped once.
    EXPECT_GE(d.counters().malformed, 1u);
    EXPECT_EQ(d.counters().dropped_units, 1u);
    // The next unit is taken again, marked as following a drop.
    const auto next = d.push(seq, 4000, true, Bytes{0x41, 7});
    // The sequence number follows on directly, so the missing contiguity comes from the refused
    // unit and not from a lost packet.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(next[0].contiguous);
  }
}

TEST(H264Depacketizer, AUnitOverTheSizeCapIsDropped) {
  // The first unit exceeds 10000 bytes with its slice alone. The second comes to 9028 bytes with
  // parameter sets and start codes and stays below the cap.
  H264Depacketizer d({.reorder_window = 128, .max_unit_bytes = 10000});
  auto out = depacketize_all(d, packetize_units({encoded_unit(20000, true), encoded_unit(9000)}, 0));
  ASSERT_EQ(out.size(), 1u);
  // The dropped unit was the IDR one, so this shows that the survivor is the second.
  EXPECT_FALSE(out[0].idr);
  EXPECT_EQ(out[0].data.size(), to_annex_b(encoded_unit(9000)).size());
  EXPECT_EQ(d.counters().dropped_units, 1u);
}

TEST(H264Depacketizer, AStreamJoinedMidUnitStartsAtTheNextUnit) {
  auto packets = packetize_units({encoded_unit(4000, true), encoded_unit(300)}, 50);
  packets.erase(packets.begin(), packets.begin() + 2);  // joined in the middle of the fragments
  H264Depacketizer d;
  const auto out = depacketize_all(d, packets);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, to_annex_b(encoded_unit(300)));
  // The stream began inside a unit that could not be completed, so the first unit delivered is
  // marked as following a gap.
  EXPECT_FALSE(out[0].contiguous);
}

TEST(H264Depacketizer, ATimestampChangeEndsAUnitWithoutItsMarker) {
  H264Depacketizer d;
  EXPECT_TRUE(d.push(1, 1000, false, Bytes{0x65, 1}).empty());
  const auto out = d.push(2, 4000, true, Bytes{0x41, 2});
  // The new time closes the first unit and the marker closes the second, so a single push returns
  // both. With consecutive numbers nothing can be missing between them.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].idr);
  EXPECT_EQ(out[0].last_sequence, 0x10000u + 1);
  EXPECT_EQ(out[1].data, (Bytes{0, 0, 0, 1, 0x41, 2}));
}

}  // namespace
}  // namespace kestrune::rtc
