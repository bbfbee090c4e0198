/*
 * Paces the encode loop, picks the frames to force as keyframes, sums up each statistics window
 * and packs the preview snapshot. Callers pass the current time in, so the timing results depend
 * only on the arguments and the little state each class keeps. Cadence and KeyframeClock change
 * that state when asked, so each expects one call per frame. A StatsWindow gathers frames and
 * stage times until report turns them into a record and clears them for the next window.
 */
#include "screenshare/send_encode_rules.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "base/base64.hpp"

namespace kestrune::screenshare::send {

namespace {

double to_seconds(EncodeClock::duration d) { return std::chrono::duration<double>(d).count(); }

double average_ms(EncodeClock::duration total, std::uint64_t n) {
  return to_seconds(total) * 1000.0 / double(n);
}

}  // namespace

EncodeClock::duration Cadence::interval_of(std::uint32_t fps) {
  return std::chrono::duration_cast<EncodeClock::duration>(
      std::chrono::duration<double>(1.0 / std::max(fps, 1u)));
}

EncodeClock::time_point Cadence::advance(EncodeClock::time_point now) {
  // With a 20 ms interval and a deadline at 100 ms, a frame taken at 109 ms moves it to 120 ms;
  // one taken at 110 ms restarts it at 130 ms.
  if (deadline_ && now < *deadline_ + interval_ / 2) {
    *deadline_ += interval_;
  } else {
    deadline_ = now + interval_;
  }
  return *deadline_;
}

bool KeyframeClock::decide(bool requested, EncodeClock::time_point now) {
  const bool force = first_ || requested || now - last_ >= std::chrono::seconds(2);
  first_ = false;
  // Only a forced frame moves last_, so a requested keyframe also puts the next periodic one off
  // by a full 2 s.
  if (force) last_ = now;
  return force;
}

StatsReport StatsWindow::report(EncodeClock::time_point now, const StatsContext& context) {
  const double window = to_seconds(now - start_);
  // At least 1, so a window without frames divides by one and reports the stage totals.
  const std::uint64_t n = std::max<std::uint64_t>(frames_, 1);
  const double fps = window > 0 ? double(frames_) / window : 0.0;
  const double kbps = window > 0 ? double(bytes_) * 8.0 / 1000.0 / window : 0.0;
  const double starved = window > 0 ? to_seconds(times.capture_starve) / window : 0.0;
  // For a target of 60, 54 frames a second or more is never behind. At 50, the share is behind if
  // capture starved it for under 25% of the window; above that the source is the slow part. A
  // target of 0 is always met.
  const bool behind = fps >= 0.9 * double(context.target_fps) ? false : starved < 0.25;
  StatsReport out;
  out.stats = models::ShareStats{context.device, context.path,       context.width, context.height,
                                 float(fps),     context.target_fps, float(kbps),   behind};
  out.line = fmt::format(
      "screenshare encode: actually encoding {:.1f} frames/sec over the last {:.1f}s (target {}), {:.0f} "
      "kbps out, "
      "{}x{} from {}x{} via {} — avg per frame: render-submit {:.1f}ms, convert-submit {:.1f}ms, gpu-wait "
      "{:.1f}ms, encode {:.1f}ms, paced-sleep {:.1f}ms, capture-starve {:.1f}ms",
      fps, window, context.target_fps, kbps, context.width, context.height, context.source_width,
      context.source_height, context.path, average_ms(times.render_submit, n),
      average_ms(times.convert_submit, n), average_ms(times.gpu_wait, n), average_ms(times.encode, n),
      average_ms(times.paced_sleep, n), average_ms(times.capture_starve, n));
  start_ = now;
  frames_ = 0;
  bytes_ = 0;
  times = {};
  return out;
}

Result<std::vector<std::uint8_t>> snapshot_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height) {
  // Widening to size_t before multiplying keeps large dimensions from wrapping in 32 bits.
  if (width == 0 || height == 0 || rgba.size() < std::size_t(width) * height * 4) {
    return fail(fmt::format("{}x{} snapshot needs {} bytes, got {}", width, height,
                            std::size_t(width) * height * 4, rgba.size()));
  }
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  if (!compressor) return fail(fmt::format("jpeg encoder: {}", tjGetErrorStr2(nullptr)));
  // Left null so that TurboJPEG allocates the output, which both ways out then release with
  // tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.get(), rgba.data(), int(width), int(width) * 4, int(height), TJPF_RGBA, &jpeg,
                  &size, TJSAMP_420, 70, TJFLAG_ACCURATEDCT) != 0) {
    std::string reason = tjGetErrorStr2(compressor.get());
    tjFree(jpeg);
    return fail("jpeg encoding failed: " + reason);
  }
  std::vector<std::uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

nlohmann::json stream_preview(const std::string& producer_id, std::span<const std::uint8_t> jpeg) {
  return {{"action", "stream_preview"}, {"producer_id", producer_id}, {"jpeg", base::base64::encode(jpeg)}};
}

}  // namespace kestrune::screenshare::send
