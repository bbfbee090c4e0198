/*
 * Computes a keyed 64-bit hash by mixing the input into four words of state, eight bytes at a
 * time, then a final block with the leftover bytes and the length.
 */
#include "base/siphash.hpp"

#include <bit>

namespace kestrune::base {

namespace {

struct State {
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

// Reads little-endian on every host, so hashes agree between machines. `n` must not exceed 8, or
// the shift would pass 63 bits.
std::uint64_t le64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t(p[i]) << (8 * i);
  return out;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // For 20 bytes `whole` is 16: two full blocks, with 4 bytes left over.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = le64(data.data() + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // At most 7 bytes remain, so the top byte is free for the length modulo 256 (300 gives 44). This
  // block is mixed in even when nothing remains.
  const std::uint64_t last =
      le64(data.data() + whole, data.size() - whole) | (std::uint64_t(data.size()) << 56);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13_zero_key(std::string_view data) {
  return siphash(1, 3, 0, 0, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

}  // namespace kestrune::base
