/*
 * Computes SipHash with the round counts as template parameters, so both public variants share one
 * body. The key and the constants set up four words, each 8-byte block is mixed in, and the final
 * rounds fold the state into 64 bits.
 */
#include "base/siphash.hpp"

#include <bit>
#include <cstddef>

namespace kestrune::base {

namespace {

// Takes n up to 8, and gives 0 for n = 0. Shifting byte by byte makes the result the same on hosts
// of either byte order.
std::uint64_t load_le64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(const SipKey& key, std::span<const std::uint8_t> bytes) {
  const std::uint64_t k0 = load_le64(key.data(), 8);
  const std::uint64_t k1 = load_le64(key.data() + 8, 8);
  // These constants belong to the algorithm; another value would change every hash.
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < CompressionRounds; ++i) s.round();
    s.v0 ^= m;
  };
  // The tail is 0 to 7 bytes, which keeps the top byte free for the length. For 19 bytes, whole is
  // 16: two full blocks, then one with 3 bytes and the length 19. The last block is compressed
  // even when the tail is empty.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le64(bytes.data() + i, 8));
  // The last block holds the tail and, in its top byte, the length mod 256.
  compress(load_le64(bytes.data() + whole, bytes.size() - whole) | std::uint64_t(bytes.size() & 0xff) << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < FinalRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash_1_3(const SipKey& key, std::span<const std::uint8_t> bytes) {
  return siphash<1, 3>(key, bytes);
}

std::uint64_t siphash_1_3(const SipKey& key, std::string_view bytes) {
  return siphash<1, 3>(key, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::uint64_t siphash_2_4(const SipKey& key, std::span<const std::uint8_t> bytes) {
  return siphash<2, 4>(key, bytes);
}

}  // namespace kestrune::base
