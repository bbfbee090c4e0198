// The share's encode thread: path choice, capture, the first frame, the
// output size, then one encoded frame per interval until the capture ends or
// the paced sender goes away.
#include "screenshare/send_encode.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/env.hpp"
#include "base/log.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/gst_encode_linux.hpp"
#include "screenshare/send_encode_gpu.hpp"
#include "screenshare/send_encode_rules.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::send {

namespace {

const base::log::Logger encode_logger("screenshare");

using namespace std::chrono_literals;
using capture::RecvError;

// Also the longest a wait for capture goes on before it looks whether the paced sender's queue has
// closed.
constexpr auto kFrameWait = 500ms;
constexpr auto kFirstSnapshot = 1s;
constexpr auto kSnapshotEvery = 15s;

std::pair<std::uint32_t, std::uint32_t> size_of(const capture::Frame& frame) {
  return std::visit([](const auto& p) { return std::pair{p.width, p.height}; }, frame.pixels);
}

const char* path_of(const capture::Frame& frame) {
  return std::holds_alternative<capture::Frame::DmaBuf>(frame.pixels) ? "dma-buf" : "cpu-upload";
}

// Reads back the preview texture, so draw_preview must have run for the current frame first. A
// failure is only logged: the share goes on without that snapshot.
void send_snapshot(EncodeGpu& gpu, const SnapshotSink& snapshot, std::uint32_t width, std::uint32_t height) {
  const auto [pw, ph] = fit_dims(width, height);
  auto rgba = gpu.read_preview();
  // A failed read is passed on as the JPEG's error, so one check below covers both steps.
  auto jpeg = rgba ? snapshot_jpeg(*rgba, pw, ph) : std::unexpected(rgba.error());
  if (!jpeg) {
    encode_logger.warn("screenshare: stream snapshot failed: {}", jpeg.error().message());
    return;
  }
  voice::send_ws(snapshot.ws, stream_preview(snapshot.producer_id, *jpeg));
}

}  // namespace

// The sender's queue is looked at only after a wait times out, so a frame that is ready is
// returned even if that queue has already closed. A closed queue is an error here, whereas
// run_encode_on treats a failed send as a normal end.
Result<capture::Frame> wait_for_frame(capture::FrameConsumer& consumer,
                                      const rt::Sender<EncodedFrame>& frames) {
  for (;;) {
    auto frame = consumer.recv_timeout(kFrameWait);
    if (frame) return std::move(*frame);
    if (frame.error() == RecvError::Closed) return fail("capture ended");
    if (frames.is_closed()) return fail("session ended while waiting for capture frames");
  }
}

Result<void> run_encode(ScreenShareConfig config, SnapshotSink snapshot, rt::Sender<EncodedFrame> frames,
                        KeyframeFlag keyframe, rt::Sender<SendEvent> events,
                        const desktop::portal::Stop* dialog_stop,
                        std::shared_ptr<gpu::VideoComponent> video) {
  // The GStreamer path takes over the whole share and is given neither the snapshot sink nor the
  // video component.
  if (base::env::enabled("KESTRUNE_GST_ENCODE")) {
    return gst_encode_linux::run_encode(config, std::move(frames), std::move(keyframe), events, dialog_stop);
  }
  return run_encode_on(
      std::move(config), std::move(snapshot), std::move(frames), std::move(keyframe), std::move(events),
      [video = std::move(video)](const EncodeSetup& setup) { return open_encode_gpu(video, setup); },
      dialog_stop);
}

Result<void> run_encode_on(ScreenShareConfig config, SnapshotSink snapshot, rt::Sender<EncodedFrame> frames,
                           KeyframeFlag keyframe, rt::Sender<SendEvent> events,
                           const EncodeGpuFactory& open_gpu, const desktop::portal::Stop* dialog_stop) {
  // A setting of 0 becomes 1, since EncodeSetup needs at least 1 and the cadence's interval is
  // derived from the same value.
  const std::uint32_t fps = std::max(config.settings.fps, 1u);
  capture::CaptureRequest request;
  request.kwin_target = config.source;
  request.restore_token = config.restore_token;
  request.fps = fps;
  request.kind = config.window ? 1 : 0;
  request.remember = config.remember;
  auto [capture_handle, consumer] = KESTRUNE_TRY(capture::platform::start_capture(request, dialog_stop));
  // Sent before the first frame is awaited, so the token is reported even if no frame ever comes.
  if (capture_handle.restore_token()) events.send(send_event::RestoreToken{*capture_handle.restore_token()});

  // The output size depends on the source's, so a frame must arrive before the GPU half can be
  // opened. It is held and encoded in the loop's first pass.
  std::optional<capture::Frame> held = KESTRUNE_TRY(wait_for_frame(consumer, frames));
  const auto [source_w, source_h] = size_of(*held);
  // Chosen once for the whole share: a 2560x1440 source with a maximum height of 1080 is encoded
  // at 1920x1080. If the source changes size later, only the reported source size follows.
  const auto [out_w, out_h] = output_size(source_w, source_h, config.settings.resolution);
  StatsContext context{.path = path_of(*held),
                       .width = out_w,
                       .height = out_h,
                       .source_width = source_w,
                       .source_height = source_h,
                       .target_fps = config.settings.fps};
  encode_logger.info("screenshare: encoding {}x{}@{} at {} kbps (source {}x{}, {})", out_w, out_h, fps,
                     config.settings.bitrate_kbps, source_w, source_h, context.path);

  const std::unique_ptr<EncodeGpu> gpu =
      KESTRUNE_TRY(open_gpu(EncodeSetup{.width = out_w,
                                        .height = out_h,
                                        .fps = fps,
                                        .bitrate_kbps = config.settings.bitrate_kbps,
                                        .profile = config.settings.profile,
                                        .encoder_gpu = config.encoder_gpu}));
  context.device = gpu->adapter_name();

  const auto start = EncodeClock::now();
  Cadence cadence(Cadence::interval_of(fps));
  KeyframeClock keyframes(start);
  StatsWindow stats(start);
  DmaBufFallback dma_buf;
  auto snapshot_due = start + kFirstSnapshot;

  for (;;) {
    // Sleeps only when a deadline is set and still ahead; a late pass goes straight on to the next
    // frame.
    if (const auto& deadline = cadence.deadline(); deadline && EncodeClock::now() < *deadline) {
      const auto before = EncodeClock::now();
      std::this_thread::sleep_until(*deadline);
      stats.times.paced_sleep += EncodeClock::now() - before;
    }

    std::optional<capture::Frame> taken = std::exchange(held, std::nullopt);
    // Tried without blocking first, so that only a real wait is counted as capture starvation.
    if (!taken) taken = consumer.try_recv();
    if (!taken) {
      const auto before = EncodeClock::now();
      taken = KESTRUNE_TRY(wait_for_frame(consumer, frames));
      stats.times.capture_starve += EncodeClock::now() - before;
    }
    capture::Frame& frame = *taken;
    // Read before the GPU work and sent along as the access unit's timestamp, so the time spent
    // encoding does not shift it.
    const auto taken_at = EncodeClock::now();
    consumer.set_next_due(cadence.advance(taken_at));

    // Noted before load, which takes the frame by mutable reference, so the error handling does
    // not depend on what load leaves in it.
    const bool is_dma_buf = frame.dma_buf() != nullptr;
    const auto [frame_w, frame_h] = size_of(frame);
    // Only a dma-buf failure is survivable: the frame is dropped, and once the fallback counter
    // reports failure the consumer is switched to CPU copies. An error on any other frame ends the
    // share.
    if (auto loaded = gpu->load(frame); !loaded) {
      if (!is_dma_buf) return std::unexpected(std::move(loaded).error());
      encode_logger.warn("screenshare: dma-buf import failed, dropping frame: {}", loaded.error().message());
      if (dma_buf.failed()) {
        encode_logger.warn(
            "screenshare: dma-buf import keeps failing — falling back to CPU copies for this share");
        consumer.set_copy_only();
      }
      continue;
    }
    dma_buf.succeeded();
    context.path = path_of(frame);
    context.source_width = frame_w;
    context.source_height = frame_h;

    KESTRUNE_TRY(gpu->scale_and_convert(stats.times));
    // The exchange takes and clears the request in one step, so one that arrives just afterwards
    // stays set for the next frame. Since this comes after load, a dropped frame does not use up a
    // request.
    const bool idr = keyframes.decide(keyframe && keyframe->exchange(false), EncodeClock::now());
    const auto encode_start = EncodeClock::now();
    std::vector<std::uint8_t> access_unit = KESTRUNE_TRY(gpu->encode(idr));
    stats.times.encode += EncodeClock::now() - encode_start;

    // Read once, so that drawing and showing agree even if the toggle flips the flag in between.
    const bool hidden = gpu->preview_hidden();
    const bool snapshot_now = EncodeClock::now() >= snapshot_due;
    // A hidden preview is normally not drawn, but a due snapshot needs the texture refreshed,
    // because send_snapshot reads its pixels from there.
    if (!hidden || snapshot_now) KESTRUNE_TRY(gpu->draw_preview());
    gpu->show_preview(!hidden);
    if (snapshot_now) {
      send_snapshot(*gpu, snapshot, out_w, out_h);
      // Counted from after the snapshot was sent, and set after a failure too, so a failing
      // snapshot is retried after 15 s and not on every frame.
      snapshot_due = EncodeClock::now() + kSnapshotEvery;
    }

    // Added before the check below, so a report includes the frame that triggers it. Reports are
    // made only as frames are encoded; none goes out while capture is waiting.
    stats.add_frame(access_unit.size());
    if (const auto now = EncodeClock::now(); stats.due(now)) {
      StatsReport report = stats.report(now, context);
      encode_logger.info("{}", report.line);
      events.send(send_event::Stats{std::move(report.stats)});
    }

    // A refused send means the paced sender has gone, which is the normal end of a share and so
    // counts as success.
    if (!frames.send(EncodedFrame{std::move(access_unit), idr, taken_at})) return {};
  }
}

}  // namespace kestrune::screenshare::send
