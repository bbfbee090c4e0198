/*
 * Wraps one libopus decoder as a move-only owner: create() makes the 48 kHz stereo state, decode()
 * turns packets into interleaved floats with it, and the destructor frees it unless a move has
 * emptied the object.
 */
#include "screenshare/viewer_audio.hpp"

#include <opus.h>

#include <utility>

#include <fmt/format.h>

namespace kestrune::screenshare::viewer {

namespace {

// libopus describes its own codes -1 to -7; anything else is unknown to it.
std::string opus_error(const char* call, int code) {
  const char* text = code <= -1 && code >= -7 ? opus_strerror(code) : "unknown error";
  return fmt::format("{}: {}", call, text);
}

}  // namespace

Result<OpusStereoDecoder> OpusStereoDecoder::create() {
  int error = OPUS_OK;
  OpusDecoder* state = opus_decoder_create(48'000, channels(), &error);
  if (state == nullptr || error != OPUS_OK) {
    if (state != nullptr) opus_decoder_destroy(state);
    return fail(opus_error("opus_decoder_create", error));
  }
  return OpusStereoDecoder(state);
}

OpusStereoDecoder::OpusStereoDecoder(OpusStereoDecoder&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

OpusStereoDecoder& OpusStereoDecoder::operator=(OpusStereoDecoder&& other) noexcept {
  // The state held before goes to `other`, whose destructor frees it, so nothing leaks and
  // self-assignment changes nothing.
  std::swap(state_, other.state_);
  return *this;
}

OpusStereoDecoder::~OpusStereoDecoder() {
  if (state_ != nullptr) opus_decoder_destroy(static_cast<OpusDecoder*>(state_));
}

Result<std::size_t> OpusStereoDecoder::decode(std::span<const std::uint8_t> packet, std::span<float> out) {
  // libopus counts room per channel, not in floats: a buffer of 11,520 floats gives a limit of
  // 5,760, which is 120 ms at 48 kHz.
  const int frame_limit = static_cast<int>(out.size() / channels());
  const int n = opus_decode_float(static_cast<OpusDecoder*>(state_), packet.empty() ? nullptr : packet.data(),
                                  static_cast<opus_int32>(packet.size()), out.data(), frame_limit, 0);
  if (n < 0) return fail(opus_error("opus_decode_float", n));
  return static_cast<std::size_t>(n);
}

}  // namespace kestrune::screenshare::viewer
