#pragma once
// Whether a GIF, WebP or PNG file is animated, and how long one loop lasts.
// The walks read untrusted bytes: every offset is 64-bit and overflow-checked.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kestrune::chat_content::animation {

inline constexpr std::uint64_t kMaxBody = 26'214'400;    // 25 MiB
inline constexpr std::uint64_t kMaxPixels = 64'000'000;  // larger canvases are not examined
inline constexpr std::uint64_t kMinFrameMs = 11;         // shorter frames count as 100 ms
inline constexpr std::uint64_t kShortFrameMs = 100;

// (animated, total milliseconds) of a GIF file.
[[nodiscard]] std::pair<bool, std::uint64_t> gif_loop_ms(std::span<const std::uint8_t> bytes);
// (animated, total milliseconds) of a "RIFF....WEBP" file.
[[nodiscard]] std::pair<bool, std::uint64_t> webp_loop_ms(std::span<const std::uint8_t> bytes);
// (animated, total milliseconds) of a PNG file (animated when it is an APNG).
[[nodiscard]] std::pair<bool, std::uint64_t> apng_loop_ms(std::span<const std::uint8_t> bytes);

// The loop length of an animated image of any of the three formats; none for
// a still image or another format.
[[nodiscard]] std::optional<std::uint64_t> loop_ms(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::chat_content::animation
