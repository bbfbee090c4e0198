#pragma once
// Opus through libopus: the voice encoder (48 kHz mono, VoIP, discontinuous
// transmission) and the decoder that the jitter buffers own. libopus itself
// stays in opus.cpp.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kestrune::media {

inline constexpr unsigned kRate = 48000;
inline constexpr std::size_t kFrame10 = 480;  // samples of one 10 ms processing frame
inline constexpr std::size_t kFrame20 = 960;  // samples of one 20 ms Opus frame

class OpusEncoderHandle {
 public:
  // "opus encoder: opus_encoder_create: <libopus text>" on failure.
  static Result<OpusEncoderHandle> create(bool dtx = true, bool inband_fec = false);
  // A share's application audio: 48 kHz stereo in the general-audio mode,
  // everything else at the library's defaults. "opus encoder: <libopus text>" on failure.
  static Result<OpusEncoderHandle> create_stereo_audio();
  OpusEncoderHandle(OpusEncoderHandle&&) noexcept;
  OpusEncoderHandle& operator=(OpusEncoderHandle&&) noexcept;
  ~OpusEncoderHandle();
  // Encodes 960 sample frames (interleaved by the channel count) into `out`;
  // the byte count, or a negative libopus code.
  int encode(std::span<const float> pcm, std::span<std::uint8_t> out);

 private:
  OpusEncoderHandle(void* state, int channels) : state_(state), channels_(channels) {}
  void* state_ = nullptr;
  int channels_ = 1;
};

// What a jitter buffer decodes with.
class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  [[nodiscard]] virtual unsigned sample_rate() const = 0;
  [[nodiscard]] virtual unsigned channels() const = 0;
  // Decodes one packet into `out` (room for 120 ms); an empty payload asks
  // for 20 ms of concealment. The sample count, or the decoder's error text.
  [[nodiscard]] virtual Result<std::size_t> decode(std::span<const std::uint8_t> payload,
                                                   std::span<float> out) = 0;
};

// "opus decoder: opus_decoder_create: <libopus text>" on failure.
[[nodiscard]] Result<std::unique_ptr<AudioDecoder>> make_opus_decoder();

inline constexpr std::size_t kMaxDecoded = 5760;  // 120 ms, the longest Opus packet

}  // namespace kestrune::media
