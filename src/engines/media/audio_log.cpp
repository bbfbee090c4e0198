/*
 * Empties the slots filled by defer_log into the audio log, holding a lock that only readers take,
 * so writers never wait.
 */
#include "media/audio_log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::media {

audio_log_detail::Ring& audio_log_detail::ring() {
  static Ring r;
  return r;
}

void flush_audio_log() {
  static std::mutex flushing;  // one reader at a time: the session and the microphone test may both flush
  std::lock_guard lock(flushing);
  struct Line {
    std::uint64_t sequence;
    base::log::Level level;
    std::string text;
  };
  std::vector<Line> lines;
  for (auto& slot : audio_log_detail::ring().slots) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    lines.push_back({slot.sequence, slot.level, std::string(slot.text.data(), slot.length)});
    // Freed only after the copy, since a writer may reuse the slot at once.
    slot.state.store(0, std::memory_order_release);
  }
  std::ranges::sort(lines, {}, &Line::sequence);
  for (const auto& line : lines) audio_logger.log(line.level, "{}", line.text);
}

std::uint64_t dropped_audio_log_lines() {
  return audio_log_detail::ring().dropped.load(std::memory_order_relaxed);
}

}  // namespace kestrune::media
