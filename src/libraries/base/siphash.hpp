#pragma once
// SipHash (Aumasson and Bernstein) over a 128-bit key: the stable 64-bit ids
// of capture sources, which must come out the same in every run.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::base {

using SipKey = std::array<std::uint8_t, 16>;

// SipHash-1-3: one compression round per 8-byte block, three finalisation rounds.
[[nodiscard]] std::uint64_t siphash_1_3(const SipKey& key, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::uint64_t siphash_1_3(const SipKey& key, std::string_view bytes);

// SipHash-2-4, the reference variant with the published test vectors.
[[nodiscard]] std::uint64_t siphash_2_4(const SipKey& key, std::span<const std::uint8_t> bytes);

}  // namespace kestrune::base
