/*
 * Turns compressed H.264 units into pictures shown on time. run_decode builds one decoder, then
 * loops: it waits for a unit or for the next picture's due time, decodes what came, gives the
 * pictures to the playout clock and passes those now due to the window. The decoder, clock,
 * statistics and keyframe limiter are locals of that function, so they need no locking and end
 * with it.
 */
#include "screenshare/viewer_decode.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "screenshare/playout_clock.hpp"
#include "screenshare/viewer_log.hpp"

namespace kestrune::screenshare::viewer {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace nw = video::native_window;

// With no picture scheduled, the wait ends after this long and the loop simply goes round again.
constexpr auto kIdleWait = 500ms;
constexpr auto kDecodeStatsWindow = 2s;

// Totals of one statistics window; `first_done` alone outlives the window, so the first-frame line
// is logged once.
struct DecodeStats {
  Clock::time_point window_start = Clock::now();
  std::uint32_t decodes = 0;
  Clock::duration decode_time{};
  bool first_done = false;
};

}  // namespace

DecoderKind decoder_kind(const char* gst_decode_variable) {
  // An unset variable arrives as null and must be ruled out before strcmp reads it.
  return gst_decode_variable != nullptr && std::strcmp(gst_decode_variable, "1") == 0 ? DecoderKind::gstreamer
                                                                                      : DecoderKind::vulkan;
}

Result<AnyH264Decoder> AnyH264Decoder::create(DecoderKind kind, const nw::SharedGpu& gpu,
                                              gpu::VideoComponent& video) {
  if (kind == DecoderKind::gstreamer) {
    auto decoder = KESTRUNE_TRY(gst_decode_linux::GstH264Decoder::create(gpu));
    return AnyH264Decoder(Gst{std::move(decoder)});
  }
  auto decoder = KESTRUNE_TRY(gpu::H264Decoder::create(video, gpu.device, gpu.queue_lock));
  return AnyH264Decoder(Vulkan{std::move(decoder)});
}

Result<std::vector<gpu::DecodedFrame>> AnyH264Decoder::decode(std::span<const std::uint8_t> access_unit) {
  // Both alternatives name their member `decoder` and return the same result type, which lets one
  // generic lambda serve for either.
  return std::visit([&](auto& d) { return d.decoder.decode(access_unit); }, decoder_);
}

bool KeyframeLimiter::should_request(Clock::time_point now) {
  // The cast drops fractions: 999 ms counts as 0 s and is refused, 1,000 ms is allowed. A refused
  // call leaves `last_` alone, so a steady run of errors still gets its request each second.
  if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_) < 1s) return false;
  last_ = now;
  return true;
}

void run_decode(DecodeInputs in) {
  std::optional<AnyH264Decoder> decoder;
  try {
    auto made = in.make_decoder ? in.make_decoder(in.gpu)
                                : AnyH264Decoder::create(decoder_kind(std::getenv("KESTRUNE_GST_DECODE")),
                                                         in.gpu, *in.video);
    if (!made) {
      log().error("screenshare: viewer failed to create decoder: {}", made.error().message());
      in.window.close();
      return;
    }
    decoder.emplace(std::move(*made));
  } catch (...) {
    base::log::log_current_exception(
        log(),
        "screenshare: viewer decoder creation threw (likely a GPU/driver issue on this machine) — closing "
        "this window");
    in.window.close();
    return;
  }

  playout::PlayoutClock<gpu::DecodedFrame> clock;
  DecodeStats stats;
  KeyframeLimiter keyframes;
  // Moves each due picture's texture to the window, then reports its due time; `due` stays
  // readable because only the texture is moved from.
  const auto present_due = [&] {
    for (auto& frame : clock.take_due(Clock::now())) {
      in.window.set_frame(nw::frame_source::Nv12{std::move(frame.frame.texture)});
      if (in.presented) in.presented(frame.due);
    }
  };

  for (;;) {
    const auto now = Clock::now();
    // An overdue picture gives a deadline of now, not one in the past; otherwise the wait lasts
    // until the next picture is due, so a quiet network does not hold up playout.
    const auto deadline = clock.next_due() ? std::max(*clock.next_due(), now) : now + kIdleWait;
    auto next = in.units.recv_until(deadline);
    if (std::holds_alternative<AccessUnitQueue::Closed>(next)) return;  // queued frames go unshown
    if (std::holds_alternative<AccessUnitQueue::TimedOut>(next)) {
      present_due();
      continue;
    }
    auto unit = std::get<ReceivedAccessUnit>(std::move(next));
    // Noted before decoding, so the clock learns the arrival time even of a unit that then fails
    // to decode. The result is kept for schedule() below.
    const double media_secs = clock.observe(unit.forwarded_at, unit.media_time);
    if (!unit.contiguous) log().debug("screenshare: viewer decoding non-contiguous access unit anyway");

    const auto started = Clock::now();
    Result<std::vector<gpu::DecodedFrame>> frames;
    try {
      frames = decoder->decode(*unit.data);
    } catch (...) {
      base::log::log_current_exception(
          log(), "screenshare: viewer decode threw (likely a GPU/driver issue) — closing this window");
      in.window.close();
      return;
    }
    // Drops this thread's hold on the compressed bytes as soon as they are decoded.
    unit.data.reset();
    // An error returned by the decoder, unlike an exception, keeps the viewer open: the loop
    // carries on with the next unit and asks for a keyframe if the limiter allows.
    if (!frames) {
      log().warn("screenshare: viewer decode error: {}", frames.error().message());
      if (keyframes.should_request(Clock::now())) (void)in.keyframe_requests.send(std::monostate{});
    } else {
      clock.schedule(unit.forwarded_at, media_secs, std::move(*frames));
      if (!stats.first_done) {
        log().info("screenshare: viewer decoded first frame");
        stats.first_done = true;
      }
      const auto done = Clock::now();
      ++stats.decodes;
      stats.decode_time += done - started;
      if (done - stats.window_start >= kDecodeStatsWindow) {
        // The real length of the window, which can exceed 2 s as it is checked only after a
        // successful decode. 120 decodes in 2.0 s log as 60.0 frames/sec, and a drift of 40 ms
        // over them as +2.0%.
        const double window = std::chrono::duration<double>(done - stats.window_start).count();
        log().info(
            "screenshare viewer: decoding {:.1f} frames/sec over the last {:.1f}s — avg decode {:.1f}ms, "
            "lateness "
            "spread {:.0f}ms, playout delay {}ms, rate {:+.1f}%, queue {}, re-anchors {}",
            stats.decodes / window, window,
            std::chrono::duration<double, std::milli>(stats.decode_time).count() /
                std::max<std::uint32_t>(stats.decodes, 1),
            clock.lateness_spread_ms(), static_cast<std::int64_t>(clock.playout_delay_ms()),
            clock.drift_ms() * 100 / (window * 1000), clock.queue_length(), clock.reanchors());
        stats = DecodeStats{.window_start = done, .decodes = 0, .decode_time = {}, .first_done = true};
        // Reset together with the totals so that the next logged rate covers the same span as they
        // do.
        clock.reset_drift();
      }
    }
    // Reached after a decode error too, so pictures already scheduled still appear on time.
    present_due();
  }
}

}  // namespace kestrune::screenshare::viewer
