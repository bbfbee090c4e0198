/*
 * Checks the hex decoder and encoder on fixed strings: decoding yields the bytes, or nullopt for
 * the whole text, and what the encoder writes must decode to the same bytes.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune::base::hex {
namespace {

TEST(Hex, DecodesEvenRunsOfDigitsInEitherCaseOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // The last literal is split after \0 because \00 would be read as one octal escape and the final
  // digit lost.
  const Case cases[] = {
      {"", std::string()},
      {"00ff7A", std::string("\x00\xff\x7a", 3)},
      {"0", std::nullopt},      // odd length
      {"0g", std::nullopt},     // not a digit
      {"00 1", std::nullopt},   // white space is not skipped
      {"00:11", std::nullopt},  // nor separators
      {std::string("00\0"
                   "0",
                   4),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(Hex, EncodesLowerCaseAndRoundTrips) {
  const std::string bytes("\x00\x01\xab\xff", 4);
  EXPECT_EQ(encode(bytes), "0001abff");
  EXPECT_EQ(decode(encode(bytes)), bytes);
  // 62 digits make 31 bytes and are refused; 64 make exactly 32.
  EXPECT_FALSE(decode32(std::string(62, 'a')));
  EXPECT_TRUE(decode32(std::string(64, 'A')));
}

}  // namespace
}  // namespace kestrune::base::hex
