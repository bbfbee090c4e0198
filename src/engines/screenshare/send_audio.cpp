// The share's application-audio encoder and the preview's show-or-hide toggle,
// each the body of a blocking thread of its own.

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/log.hpp"
#include "media/opus.hpp"
#include "screenshare/send.hpp"

namespace kestrune::screenshare::send {

namespace {

const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::send");
  return logger;
}

constexpr std::size_t kPacketSamples = 1920;  // 20 ms of interleaved stereo at 48 kHz
constexpr std::size_t kMaxPacketBytes = 4000;
constexpr auto kIdlePoll = std::chrono::milliseconds(500);

// Encodes what is pending until the packet queue closes or the capture
// ends; the thread's result.
Result<void> encode_until_done(rt::Receiver<std::vector<float>>& samples,
                               const rt::Sender<OpusPacket>& opus) {
  auto encoder = KESTRUNE_TRY(media::OpusEncoderHandle::create_stereo_audio());
  std::vector<std::uint8_t> out(kMaxPacketBytes, 0);
  std::vector<float> pending;
  for (;;) {
    auto chunk = samples.recv_blocking_for(kIdlePoll);
    if (!chunk) {
      if (chunk.error().kind == rt::RecvError::Kind::closed) {
        log().info("screenshare app-audio encode: capture channel disconnected, stopping");
        return {};
      }
      if (opus.is_closed()) {
        log().info("screenshare app-audio encode: send channel closed (idle poll), stopping capture");
        return {};
      }
      continue;
    }
    pending.insert(pending.end(), chunk->begin(), chunk->end());
    std::size_t used = 0;
    while (pending.size() - used >= kPacketSamples) {
      const int n = encoder.encode(std::span<const float>(pending).subspan(used, kPacketSamples), out);
      used += kPacketSamples;
      if (n < 0) continue;  // this frame is skipped; the next may encode
      if (!opus.send(OpusPacket(out.begin(), out.begin() + n))) {
        log().info("screenshare app-audio encode: send channel closed (on send), stopping capture");
        return {};
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace

Result<void> run_audio_encode(app_audio::platform::AudioTarget target, rt::Sender<OpusPacket> opus,
                              const AudioCaptureStarter& start_capture) {
  auto [samples_tx, samples_rx] = rt::unbounded<std::vector<float>>();
  auto capture = start_capture(std::move(target), std::move(samples_tx));
  if (!capture) {
    // Nothing else was made: the packet queue closes as the input goes.
    log().error("screenshare app-audio encode: {}", capture.error().message());
    if (capture.error().is(ErrorKind::unavailable))
      return fail(Error(ErrorKind::unavailable, "the sound server (PipeWire) is not running"));
    return std::unexpected(capture.error());
  }
  auto result = encode_until_done(samples_rx, opus);
  // The capture stops before the packet queue closes.
  { [[maybe_unused]] auto receiver = std::move(samples_rx); }
  { [[maybe_unused]] auto handle = std::move(*capture); }
  { [[maybe_unused]] auto sender = std::move(opus); }
  if (!result) log().error("screenshare app-audio encode: {}", result.error().message());
  return result;
}

void run_preview_toggle(PreviewPresses presses, std::shared_ptr<std::atomic<bool>> preview_hidden) {
  while (presses.recv_blocking()) {
    bool hidden = preview_hidden->load();
    while (!preview_hidden->compare_exchange_weak(hidden, !hidden)) {
    }
  }
}

}  // namespace kestrune::screenshare::send
