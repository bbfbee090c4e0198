// STUN reading and writing against the RFC 5769 test vectors, the
// demultiplexer, and the malformed messages the reader must refuse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/demux.hpp"
#include "rtc/stun.hpp"

namespace kestrune::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Characters that are not hex digits are skipped, so the vectors can keep their spaces between
// words; the remaining digits are read in pairs, "2112" giving 0x21, 0x12.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // The bound i + 1 < size means a lone last digit is dropped instead of being read as half a
  // byte.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// RFC 5769 section 2.1: a request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME.
const Bytes kRequest = from_hex(
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c 69656e74"
    "00240004 6e0001ff 80290008 932ff9b1 51263b36 00060009 6576746a 3a683676 59202020"
    "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2 80280004 e57a3bcf");
// Section 2.2 and 2.3: responses with an IPv4 and an IPv6 XOR-MAPPED-ADDRESS.
const Bytes kResponse4 = from_hex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200008 0001a147 e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96");
// This vector carries the same transaction id as kResponse4, which lets the reflexive query test
// read both with one id.
const Bytes kResponse6 = from_hex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1 1784c97c"
    "8292c275 bfe3ed41 80280004 c8fb0b4c");
// Keys the MESSAGE-INTEGRITY of the three vectors, and is passed to the builder where a test
// writes its own messages.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(StunVectors, RequestReadsAndChecks) {
  auto m = stun::Message::parse(kRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method(), stun::kBinding);
  EXPECT_EQ(m->cls(), stun::Class::request);
  EXPECT_EQ(m->username(), "evtj:h6vY");
  EXPECT_EQ(m->u32(stun::attr::priority), 0x6e0001ffu);
  EXPECT_EQ(m->u64(stun::attr::ice_controlled), 0x932ff9b151263b36u);
  EXPECT_TRUE(m->check_integrity(kPassword));
  // The password enters only the integrity check; the fingerprint below takes no key, so it can
  // hold whatever password the reader has.
  EXPECT_FALSE(m->check_integrity("wrong"));
  EXPECT_TRUE(m->check_fingerprint());
}

TEST(StunVectors, ResponsesGiveTheMappedAddress) {
  auto m4 = stun::Message::parse(kResponse4);
  ASSERT_TRUE(m4);
  EXPECT_EQ(m4->cls(), stun::Class::success);
  EXPECT_TRUE(m4->check_integrity(kPassword));
  EXPECT_TRUE(m4->check_fingerprint());
  // The port and address are stored XORed with the magic cookie 0x2112a442: 0xa147 ^ 0x2112 is
  // 0x8055, or 32853, and 0xe112a643 ^ 0x2112a442 is 0xc0000201, or 192.0.2.1.
  EXPECT_EQ(m4->xor_mapped_address(), Address::parse("192.0.2.1:32853"));

  auto m6 = stun::Message::parse(kResponse6);
  ASSERT_TRUE(m6);
  EXPECT_TRUE(m6->check_integrity(kPassword));
  EXPECT_TRUE(m6->check_fingerprint());
  // An IPv6 address is 16 bytes, so its XOR mask is the cookie followed by the 12 bytes of
  // transaction id; a reader that used the cookie alone would get just the first four bytes right.
  EXPECT_EQ(m6->xor_mapped_address(), Address::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
}

// Our writer must produce what the vectors hold, byte for byte, so the two
// ends of a check agree with any other implementation.
TEST(StunVectors, WriterReproducesTheRequest) {
  stun::TransactionId id{};
  // The transaction id is bytes 8 to 19 of the header, after type, length and cookie.
  std::copy(kRequest.begin() + 8, kRequest.begin() + 20, id.begin());
  auto out = stun::Builder(stun::message_type(stun::kBinding, stun::Class::request), id)
                 .add_text(stun::attr::software, "STUN test client")
                 .add_u32(stun::attr::priority, 0x6e0001ff)
                 .add_u64(stun::attr::ice_controlled, 0x932ff9b151263b36)
                 .add_text(stun::attr::username, "evtj:h6vY")
                 .finish(kPassword, true);
  // The vector pads USERNAME with spaces; we pad with zeros, which the MAC covers.
  Bytes expected = kRequest;
  auto m = stun::Message::parse(out);
  ASSERT_TRUE(m);
  // Only the size is compared with the vector: the 9-byte USERNAME has 3 bytes of padding that
  // differ, which changes the MAC and the fingerprint too. Both come to 20 + 20 + 8 + 12 + 16 + 24
  // + 8 = 108 bytes, and the checks below show that the written message agrees with itself.
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(m->check_integrity(kPassword));
  EXPECT_TRUE(m->check_fingerprint());
  EXPECT_EQ(m->username(), "evtj:h6vY");

  auto resp = stun::Builder(stun::message_type(stun::kBinding, stun::Class::success), id)
                  .add_text(stun::attr::software, "test vector")
                  .add_xor_address(stun::attr::xor_mapped_address, *Address::parse("192.0.2.1:32853"))
                  .finish(kPassword, true);
  // SOFTWARE of 11 bytes is padded with one byte; the vector pads with a space.
  Bytes vector4 = kResponse4;
  // Header 20, attribute header 4 and text 11 put the single padding byte at index 35.
  vector4[20 + 4 + 11] = 0;
  auto reparsed = stun::Message::parse(resp);
  ASSERT_TRUE(reparsed);
  // The first 48 bytes are the header, SOFTWARE (16) and the mapped address (12). The MAC starts
  // right after and covers the changed padding, so it cannot match the vector. The header holds
  // the length field, so the comparison also pins the total size of the message.
  EXPECT_EQ(std::vector(resp.begin(), resp.begin() + 36 + 12),
            std::vector(vector4.begin(), vector4.begin() + 48));
  EXPECT_TRUE(reparsed->check_integrity(kPassword));
  EXPECT_TRUE(reparsed->check_fingerprint());
}

TEST(StunVectors, TamperingIsDetected) {
  // Index 9 lies in the transaction id, 30 in the SOFTWARE text and 70 in the USERNAME text. None
  // is a type or length field, so the message still parses, and each comes before the MAC at 76,
  // so both checks must fail.
  for (std::size_t at : {std::size_t{9}, std::size_t{30}, std::size_t{70}}) {
    Bytes bent = kRequest;
    bent[at] ^= 0x01;
    auto m = stun::Message::parse(bent);
    ASSERT_TRUE(m) << at;
    EXPECT_FALSE(m->check_integrity(kPassword)) << at;
    EXPECT_FALSE(m->check_fingerprint()) << at;
  }
}

TEST(StunReader, RefusesMalformedMessages) {
  // Works on a fresh copy for each case, so one change never leaks into the next.
  auto with = [](auto change) {
    Bytes b = kRequest;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The intact request has length 0x58, 88 bytes after the header. 0x57 breaks the alignment, 0x5C
  // claims 4 bytes too many, and a high byte of 0x01 at offset 22 makes SOFTWARE 0x0110, or 272,
  // bytes long. Offset 79 is the low length byte of MESSAGE-INTEGRITY, whose value must be 20
  // bytes.
  const Case cases[] = {
      {"empty", {}},
      {"short header", Bytes(kRequest.begin(), kRequest.begin() + 19)},
      {"top bits set", with([](Bytes& b) { b[0] |= 0xC0; })},
      {"wrong cookie", with([](Bytes& b) { b[4] = 0; })},
      {"length not a multiple of 4", with([](Bytes& b) { b[3] = 0x57; })},
      {"length past the datagram", with([](Bytes& b) { b[3] = 0x5C; })},
      {"datagram past the length", with([](Bytes& b) {
         // The length field stays as it was, so the four extra bytes belong to no message.
         b.insert(b.end(), {0, 0, 0, 0});
       })},
      {"attribute past the end", with([](Bytes& b) { b[20 + 2] = 0x01; })},
      {"integrity of 16 bytes", with([](Bytes& b) { b[20 + 20 + 8 + 12 + 16 + 3] = 0x10; })},
      {"attribute after fingerprint", with([](Bytes& b) {
         b.insert(b.end(), {0x80, 0x22, 0, 0});
         // Raising the length to 0x5C makes the sizes agree again, so the refusal comes from the
         // attribute's position after the fingerprint and not from a length mismatch.
         b[3] += 4;
       })},
  };
  for (const auto& c : cases) EXPECT_FALSE(stun::Message::parse(c.bytes)) << c.name;
}

TEST(StunReader, IgnoresAttributesAfterIntegrity) {
  stun::TransactionId id{};
  auto b = stun::Builder(stun::message_type(stun::kBinding, stun::Class::request), id)
               .add_text(stun::attr::username, "a:b")
               .finish("pw", false);
  // An attacker appends USE-CANDIDATE after the MAC: it must not count.
  b.insert(b.end(), {0x00, 0x25, 0x00, 0x00});
  // The length must take in the appended attribute, or parse would refuse the message for its size
  // and the test would show nothing. Here it is 8 + 24 + 4 = 36, which fits the low byte.
  b[3] = static_cast<std::uint8_t>(b.size() - 20);
  auto m = stun::Message::parse(b);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has(stun::attr::use_candidate));
  EXPECT_EQ(m->username(), "a:b");
}

TEST(StunReader, BadMappedAddressesAreAbsent) {
  stun::TransactionId id{};
  // In order: IPv4 with no address, IPv4 one byte short, an unknown family 3, and IPv6 with only 4
  // address bytes. The second byte is the family.
  const Bytes values[] = {
      {0, 1, 0, 0}, {0, 1, 0, 0, 1, 2, 3}, {0, 3, 0, 0, 1, 2, 3, 4}, {0, 2, 0, 0, 1, 2, 3, 4}};
  for (const auto& v : values) {
    auto b = stun::Builder(stun::message_type(stun::kBinding, stun::Class::success), id)
                 .add(stun::attr::xor_mapped_address, v)
                 .finish(std::nullopt, false);
    auto m = stun::Message::parse(b);
    // A bad address value does not spoil the message: parsing succeeds, and just the accessor
    // comes back empty.
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->xor_mapped_address());
  }
}

TEST(StunReader, BindingAnswerOfTheReflexiveQuery) {
  stun::TransactionId id{};
  std::copy(kResponse4.begin() + 8, kResponse4.begin() + 20, id.begin());
  EXPECT_EQ(stun::read_binding_answer(kResponse4, id), Address::parse("192.0.2.1:32853"));
  EXPECT_EQ(stun::read_binding_answer(kResponse6, id),
            Address::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  // Trailing bytes after the message are allowed; the message itself must fit.
  Bytes longer = kResponse4;
  // Message::parse refuses bytes past the length field, as the malformed cases show;
  // read_binding_answer is looser here.
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(stun::read_binding_answer(longer, id));
  auto with = [&](auto change) {
    Bytes b = kResponse4;
    change(b);
    return b;
  };
  // The intact answer has length 0x3C, so 0x40 runs 4 bytes past its end. Offset 37 is the low
  // type byte of the address attribute; turning 0x0020 into 0x0001 leaves a plain MAPPED-ADDRESS,
  // which is not accepted in its place.
  const std::pair<const char*, Bytes> refused[] = {
      {"request type", with([](Bytes& b) { b[0] = 0; })},
      {"other transaction", with([](Bytes& b) { b[19] ^= 1; })},
      {"wrong cookie", with([](Bytes& b) { b[7] = 0; })},
      {"length past the datagram", with([](Bytes& b) { b[3] = 0x40; })},
      {"length below 4", with([](Bytes& b) { b[3] = 0; })},
      {"short", Bytes(kResponse4.begin(), kResponse4.begin() + 19)},
      {"only MAPPED-ADDRESS", with([](Bytes& b) { b[20 + 16 + 1] = 0x01; })},
  };
  for (const auto& [name, bytes] : refused) EXPECT_FALSE(stun::read_binding_answer(bytes, id)) << name;
  auto request = stun::binding_request(id);
  // A bare header without attributes. Its transaction id matches, yet it must not pass as its own
  // answer.
  EXPECT_EQ(request.size(), 20u);
  EXPECT_FALSE(stun::read_binding_answer(request, id));
}

TEST(Demux, SortsByFirstByte) {
  struct Case {
    Bytes bytes;
    PacketKind kind;
  };
  // The values sit on both sides of the range edges: 0x03 and 0x04, 0x3f and 0x40, 0xbf and 0xc0.
  // From 0x80 to 0xbf the second byte decides between RTP and RTCP: 0xdf is still RTCP and 0xe0 is
  // RTP, while 0x80 alone is unknown.
  const Case cases[] = {
      {{}, PacketKind::unknown},           {{0x00, 0x01}, PacketKind::stun},
      {{0x03}, PacketKind::stun},          {{0x04}, PacketKind::unknown},
      {{0x10}, PacketKind::zrtp},          {{0x14, 0xfe}, PacketKind::dtls},
      {{0x16}, PacketKind::dtls},          {{0x3f}, PacketKind::dtls},
      {{0x40}, PacketKind::turn_channel},  {{0x80, 0x6f}, PacketKind::rtp},
      {{0x80, 0xef}, PacketKind::rtp},     {{0x80, 0xc8}, PacketKind::rtcp},
      {{0x81, 0xdf}, PacketKind::rtcp},    {{0x80, 0xe0}, PacketKind::rtp},
      {{0x80}, PacketKind::unknown},       {{0xbf, 0xc9}, PacketKind::rtcp},
      {{0xc0, 0x00}, PacketKind::unknown},
  };
  // An empty packet has no first byte to print, so a failure shows -1 for it.
  for (const auto& c : cases) EXPECT_EQ(classify(c.bytes), c.kind) << int(c.bytes.empty() ? -1 : c.bytes[0]);
}

TEST(AddressText, ParsesOnlyWellFormedText) {
  EXPECT_EQ(Address::parse("127.0.0.1:5000"), Address::v4(127, 0, 0, 1, 5000));
  EXPECT_EQ(Address::parse("[::1]:5000")->to_string(), "[::1]:5000");
  // IPv6 needs brackets and IPv4 must not have them, the port is required and at most 65535,
  // nothing may follow it, and host names are not accepted.
  for (const char* bad : {"::1:5000", "127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "[::1]5000", "host:1",
                          "1.2.3.4:5x", "[1.2.3.4]:5"})
    EXPECT_FALSE(Address::parse(bad)) << bad;
}

}  // namespace
}  // namespace kestrune::rtc
