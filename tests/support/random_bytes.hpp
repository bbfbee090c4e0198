#pragma once
// Bytes no two offsets of which are likely to agree, so a shifted, repeated or
// dropped chunk shows in a comparison; the same seed gives the same bytes.

#include <cstddef>
#include <random>
#include <string>

namespace kestrune::testing {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

}  // namespace kestrune::testing
