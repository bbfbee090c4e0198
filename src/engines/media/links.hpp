#pragma once
// What the audio threads share with the user interface: each value is held by
// a shared pointer in the application state and handed to the audio session
// and the microphone test when they start. Each lock is held for one read or
// one update, never across a wait.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "media/processing.hpp"

namespace kestrune::media {

// The processing settings the capture thread applies; the UI writes them.
struct ProcessingMirror {
  std::mutex mutex;
  ProcessingSettings values;
};

// The push-to-talk gate: the hotkey listener opens and closes it, the capture
// thread reads it on every frame.
struct PttGate {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint32_t> release_ms{0};
  std::atomic<bool> ptt_mode{false};
  std::atomic<bool> open{false};
};

}  // namespace kestrune::media
