#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::base {
namespace {

std::string counting(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(char(i));
  return out;
}

// The reference vector of the SipHash paper (SipHash-2-4, key 00..0f, message 00..0e).
TEST(SipHash, PaperVector) {
  std::vector<std::uint8_t> message;
  for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
  EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message), 0xa129ca6149be45e5ULL);
}

// SipHash-1-3 with the zero key as CPython computes its string hashes
// (PYTHONHASHSEED=0), over every length class of the last block.
TEST(SipHash, OneThreeZeroKeyVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {1, 7541581120933061747ULL},   {2, 75343234424780393ULL},    {3, 5569996484167262381ULL},
      {7, 3389392686435873370ULL},   {8, 16921169381604339434ULL}, {9, 8471974163824919394ULL},
      {15, 17514137373579004394ULL}, {16, 9904005486622393783ULL}, {17, 5225236159122152477ULL},
      {63, 4061470857350050649ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(siphash13_zero_key(counting(c.length)), c.hash) << "length " << c.length;
}

// The stable ids: the key's bytes and one 0xFF byte.
TEST(SipHash, SourceIds) {
  EXPECT_EQ(siphash13_zero_key("o\xff"
                               "DP-1\xff"),
            6962795098259229870ULL);
  EXPECT_EQ(siphash13_zero_key("Web Browser\xff"), 932546023273563247ULL);
  EXPECT_EQ(siphash13_zero_key("firefox\xff"), 4236988170950790885ULL);
  EXPECT_EQ(siphash13_zero_key("unknown\xff"), 10996675585883708798ULL);
  EXPECT_EQ(siphash13_zero_key("w\xff"
                               "1a2b\xff"),
            17547152664576945393ULL);
}

}  // namespace
}  // namespace kestrune::base
