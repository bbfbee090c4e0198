#pragma once
// The members of the application state that other threads reach without the
// UI: atomic values and maps under a mutex, each held by a shared pointer so
// that every copy of the state and every session share one object. Each lock
// is held for one read or one update, never across a wait.

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "media/processing.hpp"
#include "rt/channel.hpp"

namespace kestrune::state {

// A 32-bit float kept as the bits of an atomic word: one thread stores, others
// load; no ordering beyond atomicity is needed.
class AtomicF32 {
 public:
  explicit AtomicF32(float value) : bits_(std::bit_cast<std::uint32_t>(value)) {}
  [[nodiscard]] float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};

struct ProcessingMirror {
  std::mutex mutex;
  media::ProcessingSettings values;
};

// User id -> playback gain (0.0 while the member is muted locally).
struct GainMap {
  std::mutex mutex;
  std::unordered_map<std::string, float> gains;
};

using Inbox = rt::Sender<nlohmann::json>;

// Media-session id -> the sender of that session's signalling inbox.
struct MediaSessions {
  std::mutex mutex;
  std::map<std::string, Inbox> inboxes;
};

}  // namespace kestrune::state
