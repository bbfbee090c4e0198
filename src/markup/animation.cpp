/*
 * Gives the same answer for whatever bytes it is handed, without reading them: the per-format
 * functions return false with 0 ms, and loop_ms returns no value.
 */
#include "markup/animation.hpp"

namespace kestrune::markup::animation {

std::pair<bool, std::uint64_t> gif_loop_ms(std::span<const std::uint8_t>) { return {false, 0}; }
std::pair<bool, std::uint64_t> webp_loop_ms(std::span<const std::uint8_t>) { return {false, 0}; }
std::pair<bool, std::uint64_t> apng_loop_ms(std::span<const std::uint8_t>) { return {false, 0}; }

std::optional<std::uint64_t> loop_ms(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace kestrune::markup::animation
