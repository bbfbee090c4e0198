// The "screenshare-send" thread and the standard worker bodies.

#include <system_error>

#include "rt/session_thread.hpp"
#include "screenshare/now_playing.hpp"
#include "screenshare/send_encode.hpp"
#include "screenshare/send_log.hpp"
#include "screenshare/send_session.hpp"

namespace kestrune::screenshare::send {

namespace {

// Owns the inputs for the thread's life; the event sender goes last, after
// `Ended`, so the UI sees the queue close once the share is over.
rt::Task<void> send_thread_main(SendInputs inputs, SendWorkers workers) {
  co_await run_send(inputs, workers);
}

}  // namespace

SendWorkers SendWorkers::standard(std::shared_ptr<gpu::VideoComponent> video,
                                  std::shared_ptr<video::native_window::Windows> windows) {
  SendWorkers workers;
  workers.encode = [video = std::move(video), windows = std::move(windows)](
                       ScreenShareConfig config, SnapshotSink snapshots, rt::Sender<EncodedFrame> frames,
                       KeyframeFlag keyframe, rt::Sender<SendEvent> events,
                       const desktop::portal::Stop& dialog) {
    return run_encode(std::move(config), std::move(snapshots), std::move(frames), std::move(keyframe),
                      std::move(events), &dialog, video, windows);
  };
  workers.audio_encode = [](app_audio::platform::AudioTarget target, rt::Sender<OpusPacket> opus) {
    return run_audio_encode(std::move(target), std::move(opus));
  };
  workers.now_playing = [](std::optional<rt::Sender<std::string>> ws, std::string producer_id,
                           std::optional<std::string> source_name, rt::Receiver<std::monostate> stop) {
    now_playing::watch({std::move(ws), std::move(producer_id), std::move(source_name), std::move(stop)});
  };
  return workers;
}

Result<void> spawn_screenshare_send(rt::SessionThreads& threads, SendInputs inputs, SendWorkers workers) {
  // Kept for the case the thread cannot be made: the share still ends.
  rt::Sender<SendEvent> events = inputs.events;
  try {
    threads.start("screenshare-send", send_thread_main(std::move(inputs), std::move(workers)));
  } catch (const std::system_error& e) {
    logger().error("screenshare send: failed to start session runtime: {}", e.what());
    (void)events.send(send_event::Ended{});
    return std::unexpected(Error("failed to spawn screenshare-send thread"));
  }
  return {};
}

}  // namespace kestrune::screenshare::send
