#pragma once
// The microphone test of the sound settings: the whole voice path without a
// call, on a thread "mic-test" with its own runtime. Capture with the current
// processing, Opus, then the receive path of a remote speaker (jitter buffer
// under the mid "mictest", decoding, mixing) and playback on the chosen
// output. The capture keeps the shared input level current for the meter.

#include <atomic>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "media/audio_system.hpp"
#include "media/links.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"

namespace kestrune::media::mic_test {

struct MicTestHandles {
  rt::Receiver<models::AudioSettings> settings;
  std::shared_ptr<media::ProcessingMirror> processing;
  std::shared_ptr<rt::AtomicF32> input_volume;
  std::shared_ptr<rt::AtomicF32> output_volume;
  std::shared_ptr<rt::AtomicF32> input_level_db;
  std::shared_ptr<media::PttGate> gate;
  std::shared_ptr<std::atomic<bool>> loopback;  // play the voice back only while set
  AudioSystem audio_system;
};

// Starts the test on an owned thread and returns at once. The test ends on
// `stop`; a failure sends its text on `message` first. When no thread can be
// made it logs and returns the warning "mic test: couldn't start thread: ..."
// as its error, and nothing runs.
// `threads` owns the thread (the program's owner keeps them, and joins them at the quit).
[[nodiscard]] Result<void> spawn(rt::SessionThreads& threads, models::AudioSettings settings,
                                 rt::OneshotReceiver<> stop, rt::OneshotSender<std::string> message,
                                 MicTestHandles handles);

// Tests: while one lives, spawn fails as if the system refused the thread,
// with `reason` as the system's text.
class ThreadStartRefusal {
 public:
  explicit ThreadStartRefusal(std::string reason);
  ~ThreadStartRefusal();
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;
};

// The test itself on the current task's thread: success when stopped, an
// error when capture, playback or the loop-back peer cannot start.
[[nodiscard]] rt::Task<Result<void>> run(models::AudioSettings settings, MicTestHandles& handles,
                                         rt::OneshotReceiver<>& stop);

}  // namespace kestrune::media::mic_test
