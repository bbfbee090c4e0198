// SipHash against the reference vectors (SipHash-2-4, key 00..0f, messages
// 00..n-1) and SipHash-1-3 against values of an independent implementation
// (CPython's bytes hash with hash randomisation off, which is SipHash-1-3
// under an all-zero key).
#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace kestrune::base {
namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(SipHash, ReferenceVectorsOfTwoFour) {
  SipKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},
      // The example of the paper: 15 bytes, a tail of seven.
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash_2_4(key, counting(c.length)), c.hash) << c.length << " bytes";
}

TEST(SipHash, OneThreeUnderTheZeroKey) {
  const SipKey zero{};
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {64, 0x75e05fd5bbc870c6ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(siphash_1_3(zero, counting(c.length)), c.hash) << c.length << " bytes";
  // The text form hashes the same bytes: an output's id, "o", 0xFF, "DP-1", 0xFF.
  EXPECT_EQ(siphash_1_3(zero, std::string_view("o\xff"
                                               "DP-1\xff")),
            0x60a0d1405b928caeULL);
}

}  // namespace
}  // namespace kestrune::base
