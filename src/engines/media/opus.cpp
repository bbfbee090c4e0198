/*
 * Wraps libopus states in two owners that free them: a movable encoder handle, which keeps its
 * state as an untyped pointer, and a decoder adapter reached through the AudioDecoder interface.
 * Creation turns libopus failures into error results, so a handle or decoder that a caller
 * receives starts with a live state. The channel count fixed at creation travels with the encoder,
 * because encode needs it to size each frame.
 */
#include "media/opus.hpp"

#include <opus.h>

#include <fmt/format.h>

#include <utility>

namespace kestrune::media {

Result<OpusEncoderHandle> OpusEncoderHandle::create(bool dtx, bool inband_fec) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr || error != OPUS_OK)
    return fail(fmt::format("opus encoder: opus_encoder_create: {}", opus_strerror(error)));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(dtx ? 1 : 0));
  if (inband_fec) opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  return OpusEncoderHandle(encoder, 1);
}

Result<OpusEncoderHandle> OpusEncoderHandle::create_stereo_audio() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 2, OPUS_APPLICATION_AUDIO, &error);
  if (encoder == nullptr || error != OPUS_OK)
    return fail(fmt::format("opus encoder: {}", opus_strerror(error)));
  return OpusEncoderHandle(encoder, 2);
}

// The source is left with a null state, which its destructor skips, so the encoder is freed once.
// A moved-from handle must not encode.
OpusEncoderHandle::OpusEncoderHandle(OpusEncoderHandle&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), channels_(other.channels_) {}
// Swapping hands this handle's earlier encoder to `other`, whose destructor then frees it.
OpusEncoderHandle& OpusEncoderHandle::operator=(OpusEncoderHandle&& other) noexcept {
  std::swap(state_, other.state_);
  std::swap(channels_, other.channels_);
  return *this;
}
OpusEncoderHandle::~OpusEncoderHandle() {
  if (state_) opus_encoder_destroy(static_cast<OpusEncoder*>(state_));
}

// libopus counts samples per channel: 1920 interleaved stereo floats divided by 2 channels give a
// frame of 960.
int OpusEncoderHandle::encode(std::span<const float> pcm, std::span<std::uint8_t> out) {
  return opus_encode_float(static_cast<OpusEncoder*>(state_), pcm.data(),
                           static_cast<int>(pcm.size()) / channels_, out.data(),
                           static_cast<opus_int32>(out.size()));
}

namespace {

class OpusDecoderAdapter final : public AudioDecoder {
 public:
  explicit OpusDecoderAdapter(OpusDecoder* decoder) : decoder_(decoder) {}
  ~OpusDecoderAdapter() override { opus_decoder_destroy(decoder_); }
  OpusDecoderAdapter(const OpusDecoderAdapter&) = delete;
  OpusDecoderAdapter& operator=(const OpusDecoderAdapter&) = delete;

  unsigned sample_rate() const override { return kRate; }
  unsigned channels() const override { return 1; }
  Result<std::size_t> decode(std::span<const std::uint8_t> payload, std::span<float> out) override {
    // Concealment asks for one 20 ms packet's worth, not the longest packet.
    const int frame =
        payload.empty() ? static_cast<int>(kFrame20) : static_cast<int>(std::min(out.size(), kMaxDecoded));
    // A null pointer with length 0 tells libopus that a packet was lost. The final 0 leaves
    // in-band FEC data undecoded.
    const int n = opus_decode_float(decoder_, payload.empty() ? nullptr : payload.data(),
                                    static_cast<opus_int32>(payload.size()), out.data(), frame, 0);
    if (n < 0) return fail(fmt::format("opus_decode_float: {}", opus_strerror(n)));
    return static_cast<std::size_t>(n);
  }

 private:
  OpusDecoder* decoder_;
};

}  // namespace

Result<std::unique_ptr<AudioDecoder>> make_opus_decoder() {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  if (decoder == nullptr || error != OPUS_OK)
    return fail(fmt::format("opus decoder: opus_decoder_create: {}", opus_strerror(error)));
  return std::unique_ptr<AudioDecoder>(std::make_unique<OpusDecoderAdapter>(decoder));
}

}  // namespace kestrune::media
