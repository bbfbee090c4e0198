#pragma once
// The microphone test of the sound settings: capture, processing and loopback
// on a thread "mic-test". The test itself comes with the voice engine; until
// then spawn() fails at once with "microphone test is not available" on the
// message sender, as a running test reports a failure.

#include <atomic>
#include <memory>
#include <string>

#include "models/prefs_audio.hpp"
#include "rt/channel.hpp"
#include "media/links.hpp"
#include "rt/atomic_f32.hpp"

namespace kestrune::media::mic_test {

struct MicTestHandles {
  rt::Receiver<models::AudioSettings> settings;
  std::shared_ptr<media::ProcessingMirror> processing;
  std::shared_ptr<rt::AtomicF32> input_volume;
  std::shared_ptr<rt::AtomicF32> output_volume;
  std::shared_ptr<rt::AtomicF32> input_level_db;
  std::shared_ptr<media::PttGate> gate;
  std::shared_ptr<std::atomic<bool>> loopback;  // play the voice back only while set
};

// Starts the test on a detached thread and returns at once. The test ends on
// `stop`; a failure sends its text on `message` first.
void spawn(models::AudioSettings settings, rt::OneshotReceiver<> stop, rt::OneshotSender<std::string> message,
           MicTestHandles handles);

}  // namespace kestrune::media::mic_test
