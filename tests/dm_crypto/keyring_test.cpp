#include "dm_crypto/keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace kestrune::dm_crypto {
namespace {

// RFC 7748, section 6.1: Alice's and Bob's secrets and public keys.
const std::string kAlice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const std::string kBob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

Keyring ring(std::initializer_list<std::string> secrets) {
  std::string text = R"({"keys":[)";
  for (const auto& s : secrets) text += (text.back() == '[' ? "\"" : ",\"") + s + "\"";
  return Keyring::from_json(text + "]}").value();
}

TEST(Keyring, SkipsEntriesThatAreNotThirtyTwoBytesAndWritesLowerCase) {
  auto keyring = Keyring::from_json(
      R"({"keys":[")" + kAlice + R"(","zz",")" + std::string(62, 'a') + R"(",")" + upper(kBob) + R"("]})");
  ASSERT_TRUE(keyring);
  EXPECT_EQ(keyring->public_keys(), (std::vector{kAlicePublic, kBobPublic}));
  EXPECT_EQ(keyring->to_json(), R"({"keys":[")" + kAlice + R"(",")" + kBob + R"("]})");
  EXPECT_EQ(Keyring::from_json(keyring->to_json()), keyring);
}

TEST(Keyring, ReadsOnlyAWellFormedKeyringFile) {
  EXPECT_TRUE(Keyring::from_json(R"({"other":true,"keys":[")" + kAlice + R"("]} )" "\n"));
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
