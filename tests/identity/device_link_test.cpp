// Reading device sign-in links.
#include <gtest/gtest.h>

#include <string>

#include "identity/device_link.hpp"

namespace kestrune::testing {
namespace {

using identity::device_link::QrLink;

// 32 bytes 0x00 0x01 ... 0x1f in URL-safe Base64 without padding.
constexpr std::string_view kSecret = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
// Upper case on purpose: the tests compare the parsed link id with its lower-case spelling, so an
// id passed through unchanged would show.
constexpr std::string_view kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string kHex64(64, 'a');

// The tail starts at the server address, so a case spells out only the part it varies. Links with
// another action are written in full instead.
std::string link(std::string_view tail) { return "kestrune://signin/" + std::string(tail); }

TEST(QrLinkTest, AValidLinkGivesItsPieces) {
  // Blanks and line breaks around the link, an upper-case scheme and action, and an upper-case id
  // must all be accepted in one text.
  auto parsed = QrLink::parse("  \n KESTRUNE://SIGNIN/Chat.Example.org:8443/" + std::string(kId) + "/" +
                              std::string(kSecret) + "?fp=" + std::string(64, 'b') + " \n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->address, "Chat.Example.org:8443");  // case kept
  EXPECT_EQ(parsed->link_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  for (std::size_t i = 0; i < parsed->secret.size(); ++i) EXPECT_EQ(parsed->secret[i], i);
  std::string pairs;
  // The 64 digits of the query come back as 32 upper-case pairs joined by colons: "bbbb..."
  // becomes "BB:BB:...".
  for (int i = 0; i < 32; ++i) pairs += i ? ":BB" : "BB";
  EXPECT_EQ(parsed->fingerprint, pairs);

  // An IPv6 address keeps its brackets and port, and the id may stand in braces. Without a query
  // the fingerprint is absent, not an empty text.
  auto bare = QrLink::parse(link("[::1]:9000/{" + std::string(kId) + "}/" + std::string(kSecret)));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->fingerprint);
  EXPECT_TRUE(QrLink::parse(link("host/urn:uuid:" + std::string(kId) + "/" + std::string(kSecret))));
  EXPECT_TRUE(QrLink::parse(link("host/0f8fad5bd9cb469fa16570867728950e/" + std::string(kSecret))));
}

TEST(QrLinkTest, DamagedLinksAreRejected) {
  const std::string id(kId), secret(kSecret);
  // Most cases differ from the valid form host/id/secret in one place, so that a single rule has
  // to refuse them. On the trailing bits: 43 Base64 characters carry 258 bits, of which 32 bytes
  // use 256, so the last two must be zero. The secret ends in "8" (60, binary 111100); "9" (61,
  // binary 111101) sets one of the two.
  const std::string cases[] = {
      "",
      "kestrune://signin/",
      "kestrune://join/host/" + id + "/" + secret,
      link("host/" + id + "/" + secret + "/"),                // a "/" at the end
      link("host/" + id + "/" + secret + "/more"),            // an extra piece
      link("host/" + id),                                     // a missing piece
      link(".host/" + id + "/" + secret),                     // bad address
      link("my_host/" + id + "/" + secret),                   // bad address
      link("host/not-a-uuid/" + secret),                      // bad link id
      link("host/" + id + "/" + secret + "="),                // padding
      link("host/" + id + "/" + secret.substr(1)),            // too short
      link("host/" + id + "/" + secret.substr(0, 42) + "9"),  // trailing bits set
      link("host/" + id + "/" + secret.substr(0, 42) + "+"),  // standard alphabet
      link("host/" + id + "/" + secret + "?fp="),
      link("host/" + id + "/" + secret + "?fp=" + kHex64.substr(1)),
      link("host/" + id + "/" + secret + "?fp=" + kHex64 + "a"),
      link("host/" + id + "/" + secret + "?fp=" + kHex64.substr(1) + "g"),
  };
  for (const auto& text : cases) EXPECT_FALSE(QrLink::parse(text)) << text;
}

}  // namespace
}  // namespace kestrune::testing
