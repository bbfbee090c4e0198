#include "mic_test.hpp"

#include "log.hpp"

namespace kestrune::mic_test {

static const log::Logger logger("mic_test");

void spawn(models::AudioSettings, rt::OneshotReceiver<>, rt::OneshotSender<std::string>, MicTestHandles) {
  // No audio engine is built in yet: the handles are dropped, which ends the
  // caller's watcher without a message, as after a thread that cannot start.
  logger.warn("mic test: couldn't start thread: {}", "the microphone test is not available");
}

}  // namespace kestrune::mic_test
