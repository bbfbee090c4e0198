#pragma once
// Stage marks along the voice path, for measuring where delay builds up.
// Off unless a benchmark installs a sink: then each mark is one relaxed load
// and a call. The sink runs on the thread of the stage (audio threads
// included), so it must neither block nor allocate.

#include <atomic>

#include "media/device.hpp"

namespace kestrune::media::trace {

enum class Stage {
  device_in,   // a capture buffer reached the callback; value: its peak
  encoded,     // a 20 ms chunk was encoded and queued; value: the chunk's rms
  taken,       // the session took a packet off capture's ring; value: its size
  sent,        // the session wrote a packet to the send stream; value: its size
  received,    // a payload reached the session's receive side; value: its size
  pulled,      // the mixer pulled a 10 ms frame from a receive buffer; value: its rms
  device_out,  // the mixer filled an output buffer; value: its peak; instant: when it plays
};

using Sink = void (*)(Stage stage, AudioInstant at, float value);

inline std::atomic<Sink> sink{nullptr};

[[nodiscard]] inline bool enabled() { return sink.load(std::memory_order_relaxed) != nullptr; }

inline void mark(Stage stage, AudioInstant at, float value) {
  if (const Sink s = sink.load(std::memory_order_relaxed)) s(stage, at, value);
}
inline void mark(Stage stage, float value) {
  if (const Sink s = sink.load(std::memory_order_relaxed)) s(stage, AudioClock::now(), value);
}

}  // namespace kestrune::media::trace
