#pragma once
// Log lines from the audio threads. Writing a log record allocates and may
// wait on the log's lock or its file, which a device callback must not do, so
// the callback formats the line into a fixed slot (no allocation, no waiting:
// when the slot is still taken the line is dropped and counted) and
// `flush_audio_log`, called by the voice session and the microphone test on
// their own threads, writes the slots to the audio log in order.

#include <array>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "media/log.hpp"

namespace kestrune::media {

namespace audio_log_detail {

struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being written, 2 ready
  std::uint64_t sequence = 0;
  base::log::Level level = base::log::Level::info;
  std::size_t length = 0;
  std::array<char, 400> text{};
};
inline constexpr std::size_t kSlots = 16;
struct Ring {
  std::array<Slot, kSlots> slots;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> dropped{0};
};
Ring& ring();

}  // namespace audio_log_detail

// From any thread, audio callbacks included.
template <class... Args>
void defer_log(base::log::Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!audio_logger.enabled(level)) return;
  auto& ring = audio_log_detail::ring();
  const std::uint64_t sequence = ring.next.fetch_add(1, std::memory_order_relaxed);
  auto& slot = ring.slots[sequence % audio_log_detail::kSlots];
  int expected = 0;
  if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    ring.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  slot.sequence = sequence;
  slot.level = level;
  const auto written =
      fmt::format_to_n(slot.text.data(), slot.text.size(), format, std::forward<Args>(args)...);
  slot.length = std::min(written.size, slot.text.size());
  slot.state.store(2, std::memory_order_release);
}

// Writes the waiting lines; not from an audio callback.
void flush_audio_log();
// Lines dropped so far because their slot was still taken.
[[nodiscard]] std::uint64_t dropped_audio_log_lines();

}  // namespace kestrune::media
