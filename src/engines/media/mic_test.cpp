/*
 * Plays the microphone back to its user through the same packet path as a remote voice. spawn
 * moves everything into thread_body on an owned thread, which awaits `run` and reports its
 * failure. `run` opens capture first, then playback with one peer, and from then on a 20 ms tick
 * moves packets from the capture ring to that peer and applies changed settings. Both directions
 * share one AudioProcessor, and two watcher tasks feed the loop with the stop signal and the new
 * settings.
 */
#include "media/mic_test.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "media/audio_log.hpp"
#include "media/log.hpp"
#include "media/mic_capture.hpp"
#include "media/peers.hpp"
#include "media/playback.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/session_thread.hpp"

namespace kestrune::media::mic_test {

namespace {

using namespace std::chrono_literals;
// The peer is registered under this mid and payload type, and each inserted packet names the same
// pair, so they must stay in step.
constexpr const char* kMid = "mictest";
constexpr std::uint8_t kPayloadType = 111;

// The parameters are taken by value because they live in this coroutine's frame; `run` only
// borrows `handles` and `stop` from it.
rt::Task<void> thread_body(models::AudioSettings settings, MicTestHandles handles, rt::OneshotReceiver<> stop,
                           rt::OneshotSender<std::string> message) {
  auto result = co_await run(std::move(settings), handles, stop);
  if (!result) {
    audio_logger.warn("mic test: {}", result.error().message());
    message.send(result.error().message());
  }
  // By now `run` has ended and its capture is gone, so the meter falls to rest instead of keeping
  // the last level.
  if (handles.input_level_db) handles.input_level_db->store(-100.0f);
}

struct Refusal {
  std::mutex mutex;
  std::optional<std::string> reason;
};
Refusal& refusal() {
  static Refusal r;
  return r;
}

// Throws the same exception type that spawn catches for a thread the system refuses, so the test
// hook goes through the same handling.
void start_thread(rt::SessionThreads& threads, rt::Task<void> body) {
  {
    auto& r = refusal();
    std::lock_guard lock(r.mutex);
    if (r.reason)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), *r.reason);
  }
  threads.start("mic-test", std::move(body));
}

}  // namespace

rt::Task<Result<void>> run(models::AudioSettings settings, MicTestHandles& handles,
                           rt::OneshotReceiver<>& stop) {
  ProcessingSettings processing;
  {
    std::lock_guard lock(handles.processing->mutex);
    processing = handles.processing->values;
  }
  // Shared by capture and playback: the capture side reads the playback latency from it when it
  // works out the echo delay.
  auto processor = AudioProcessor::create(processing);
  // No packet signal is set, because the loop below polls the ring on its ticks. The links stay
  // const and are copied again for each restart of the capture.
  const CaptureLinks links{
      handles.processing,         handles.input_volume, handles.input_level_db, processor, nullptr,
      handles.audio_system.models};
  KESTRUNE_CO_TRY(Capture capture, start_capture(*handles.audio_system.host, settings.input_device, links));
  KESTRUNE_CO_TRY(Playback playback, start_playback(*handles.audio_system.host, settings, std::nullopt,
                                                    handles.output_volume, processor));
  KESTRUNE_CO_TRY_VOID(add_peer(playback.peers, kMid, kPayloadType));
  audio_logger.info("mic test: started");

  std::deque<std::vector<std::uint8_t>> frames;
  // Frames captured while playback was starting would stand in front of every later one.
  while (capture.output->packets.pop()) {
  }
  const auto start = rt::clock()->now();
  std::uint16_t sequence = 0;
  // One tick per packet length: packets are fed to the peer at the pace at which they were
  // recorded.
  auto ticker = rt::interval(20ms);
  bool settings_open = true;
  // The stop signal and new settings are watched by tasks of their own, so a
  // tick never takes a value from them and drops it. The stop also wakes the
  // loop: it must end at once, not at a tick that a paused clock never gives.
  bool stopped = false;
  auto [wake_tx, wake_rx] = rt::unbounded<std::monostate>();
  std::deque<models::AudioSettings> changes;
  // Declared after the variables its tasks refer to, so it is destroyed before them.
  rt::Scope watchers;
  watchers.spawn(
      [](rt::OneshotReceiver<>& stop, bool& stopped, rt::Sender<std::monostate> wake) -> rt::Task<void> {
        co_await stop.recv();
        stopped = true;
        (void)wake.send(std::monostate{});
      }(stop, stopped, std::move(wake_tx)));
  watchers.spawn([](rt::Receiver<models::AudioSettings>& rx, std::deque<models::AudioSettings>& out,
                    bool& open) -> rt::Task<void> {
    while (auto s = co_await rx.recv()) out.push_back(std::move(*s));
    open = false;
  }(handles.settings, changes, settings_open));

  for (;;) {
    (void)co_await rt::select(ticker.tick(), wake_rx.recv());
    flush_audio_log();  // what the audio threads logged meanwhile
    if (stopped) break;
    while (auto frame = capture.output->packets.pop()) {
      // At most 10 packets, 200 ms, may wait. With 9 waiting and 3 new ones, the two oldest go,
      // which bounds the delay the user hears.
      frames.push_back(std::move(*frame));
      while (frames.size() > 10) frames.pop_front();
    }
    if (!frames.empty()) {
      auto frame = std::move(frames.front());
      frames.pop_front();
      // Without a loopback flag the voice is heard, and without a gate, or outside push-to-talk
      // mode, it passes. A muted packet has already left the queue, so it does not delay later
      // ones.
      const bool hear = !handles.loopback || handles.loopback->load();
      const bool gate = !handles.gate || !handles.gate->ptt_mode.load() || handles.gate->open.load();
      if (hear && gate) {
        // The timestamp follows the clock at 48000 per second, so 1.5 s gives 72000. It moves on
        // while muted, whereas `sequence` counts only inserted packets and wraps after 65535. The
        // clamp keeps the cast to 32 bits defined.
        const double ts = std::chrono::duration<double>(rt::clock()->now() - start).count() * 48000.0;
        insert_packet(playback.peers, kMid, sequence,
                      static_cast<std::uint32_t>(std::clamp(ts, 0.0, 4294967295.0)), 1, kPayloadType, frame);
        ++sequence;
      }
    }
    while (!changes.empty()) {
      auto next = std::move(changes.front());
      changes.pop_front();
      const bool input_changed = next.input_device != settings.input_device;
      const bool output_changed = next.output_device != settings.output_device;
      if (input_changed) {
        // The new stream is opened before the old one is given up, so on failure the old device
        // keeps running.
        auto fresh = start_capture(*handles.audio_system.host, next.input_device, links);
        if (fresh)
          capture = std::move(*fresh);
        else
          audio_logger.warn("mic test: input device change failed: {}", fresh.error().message());
      }
      if (output_changed) {
        // Passing the existing peers keeps the test's peer across the change, so it need not be
        // added again.
        auto fresh = start_playback(*handles.audio_system.host, next, playback.peers, handles.output_volume,
                                    processor);
        if (fresh)
          playback = std::move(*fresh);
        else
          audio_logger.warn("mic test: output device change failed: {}", fresh.error().message());
      }
      // What the echo canceller has learned belongs to the former pair of devices.
      if (input_changed || output_changed) processor->reset_echo_path();
      settings = std::move(next);
    }
  }
  audio_logger.info("mic test: stopped");
  co_return Result<void>();
}

// A failed start is reported by the return value alone, with a fixed text; the system's reason
// goes to the log. `message` serves failures after the thread has started.
Result<void> spawn(rt::SessionThreads& threads, models::AudioSettings settings, rt::OneshotReceiver<> stop,
                   rt::OneshotSender<std::string> message, MicTestHandles handles) {
  try {
    start_thread(threads,
                 thread_body(std::move(settings), std::move(handles), std::move(stop), std::move(message)));
  } catch (const std::system_error& e) {
    audio_logger.warn("mic test: couldn't start thread: {}", e.what());
    return fail("the microphone test could not start");
  }
  return {};
}

// The process has one slot for the reason: a second object replaces the text of the first, and
// whichever ends first clears it.
ThreadStartRefusal::ThreadStartRefusal(std::string reason) {
  auto& r = refusal();
  std::lock_guard lock(r.mutex);
  r.reason = std::move(reason);
}

ThreadStartRefusal::~ThreadStartRefusal() {
  auto& r = refusal();
  std::lock_guard lock(r.mutex);
  r.reason.reset();
}

}  // namespace kestrune::media::mic_test
