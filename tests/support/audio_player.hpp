#pragma once
// A playback stream of the test process itself: an application output
// stream ("Stream/Output/Audio") whose client is this process, playing one
// constant sample value in stereo float at 48 kHz, with properties of the
// test's choosing. It stands for the program's own voice or notification
// playback.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kestrune::testing {

class TestAudioPlayer {
 public:
  TestAudioPlayer(float value, std::map<std::string, std::string> props);
  ~TestAudioPlayer();
  TestAudioPlayer(const TestAudioPlayer&) = delete;
  TestAudioPlayer& operator=(const TestAudioPlayer&) = delete;

  // Whether it plays (linked and running) within `limit`.
  bool wait_until_playing(std::chrono::milliseconds limit = std::chrono::seconds(5));

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
