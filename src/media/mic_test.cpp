#include "media/mic_test.hpp"

#include "base/log.hpp"

namespace kestrune::media::mic_test {

static const base::log::Logger logger("mic_test");

void spawn(models::AudioSettings, rt::OneshotReceiver<>, rt::OneshotSender<std::string> message, MicTestHandles) {
  // No audio engine is built in yet: the test fails at once the way a running
  // one reports a failure, so the sound settings show why nothing is heard.
  constexpr std::string_view kUnavailable = "microphone test is not available";
  logger.warn("mic test: {}", kUnavailable);
  message.send(std::string(kUnavailable));
}

}  // namespace kestrune::media::mic_test
