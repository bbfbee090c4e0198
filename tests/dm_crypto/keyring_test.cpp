/*
 * Checks how a keyring is read from JSON, written back, compared, merged and generated. Most tests
 * build keyrings with ring(), which itself goes through from_json, so a parsing error would show
 * up in nearly all of them. Order is part of a keyring's value: reading and merging both preserve
 * it.
 */
#include "dm_crypto/keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "keys.hpp"

namespace kestrune::dm_crypto {
namespace {

std::string upper(std::string text) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(Keyring, SkipsEntriesThatAreNotThirtyTwoBytesAndWritesLowerCase) {
  // "zz" is not hex and 62 digits make 31 bytes; both are skipped without failing the file. Bob's
  // upper-case secret is accepted and written back in lower case.
  auto keyring = Keyring::from_json(R"({"keys":[")" + kAlice + R"(","zz",")" + std::string(62, 'a') +
                                    R"(",")" + upper(kBob) + R"("]})");
  ASSERT_TRUE(keyring);
  EXPECT_EQ(keyring->public_keys(), (std::vector{kAlicePublic, kBobPublic}));
  EXPECT_EQ(keyring->to_json(), R"({"keys":[")" + kAlice + R"(",")" + kBob + R"("]})");
  EXPECT_EQ(Keyring::from_json(keyring->to_json()), keyring);
}

TEST(Keyring, ReadsOnlyAWellFormedKeyringFile) {
  EXPECT_TRUE(Keyring::from_json(R"({"other":true,"keys":[")" + kAlice +
                                 R"("]} )"
                                 "\n"));
  // Bad entries are skipped, but a file left with no usable key is refused, as are a repeated
  // "keys" and a non-string entry.
  const std::string refused[] = {
      R"({"keys":[]})",
      R"({"keys":["abc"]})",
      R"({"other":[")" + kAlice + R"("]})",
      R"({"keys":[")" + kAlice + R"("],"keys":[")" + kAlice + R"("]})",
      R"({"keys":[")" + kAlice + R"(",7]})",
      R"({"keys":[")" + kAlice + R"("]} x)",
      "not json",
  };
  for (const auto& text : refused) EXPECT_FALSE(Keyring::from_json(text)) << text;
}

TEST(Keyring, OwnsComparesLowerCasePublicKeyText) {
  const Keyring keyring = ring({kAlice});
  EXPECT_TRUE(keyring.owns(kAlicePublic));
  EXPECT_FALSE(keyring.owns(upper(kAlicePublic)));
  EXPECT_FALSE(keyring.owns(kBobPublic));
}

TEST(Keyring, MergeAppendsOnlyNewKeysInTheirOrder) {
  Keyring mine = ring({kAlice});
  // Merging a keyring into itself must add nothing.
  mine.merge(mine);
  EXPECT_EQ(mine, ring({kAlice}));
  mine.merge(ring({kBob, kAlice, kBob}));
  EXPECT_EQ(mine, ring({kAlice, kBob}));
}

TEST(Keyring, GenerateMakesOneFreshEntry) {
  const Keyring a = Keyring::generate();
  const Keyring b = Keyring::generate();
  EXPECT_EQ(a.secrets().size(), 1u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.public_keys().front().size(), 64u);
}

}  // namespace
}  // namespace kestrune::dm_crypto
