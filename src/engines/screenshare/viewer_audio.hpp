#pragma once
// The Opus side of a watched share's audio and of listen-along: one stereo
// decoder at 48 kHz, and the step that decodes one packet into a buffer and
// plays it on the share-audio output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace kestrune::screenshare::viewer {

// 120 ms of interleaved stereo at 48 kHz: the longest Opus packet.
inline constexpr std::size_t kDecodeBufferSamples = 11'520;

class OpusStereoDecoder {
 public:
  // Fails with "opus_decoder_create: {}" (libopus's description of the code).
  [[nodiscard]] static Result<OpusStereoDecoder> create();
  OpusStereoDecoder(OpusStereoDecoder&&) noexcept;
  OpusStereoDecoder& operator=(OpusStereoDecoder&&) noexcept;
  ~OpusStereoDecoder();

  [[nodiscard]] static constexpr std::uint8_t channels() { return 2; }

  // Decodes one packet (an empty one asks for concealment) into `out`,
  // without forward error correction: the samples per channel, or
  // "opus_decode_float: {}" with libopus's description of the code.
  [[nodiscard]] Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<float> out);

 private:
  explicit OpusStereoDecoder(void* state) : state_(state) {}
  void* state_ = nullptr;
};

}  // namespace kestrune::screenshare::viewer
