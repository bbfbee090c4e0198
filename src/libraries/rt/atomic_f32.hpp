#pragma once
// A 32-bit float shared between threads, kept as the bits of an atomic word.

#include <atomic>
#include <bit>
#include <cstdint>

namespace kestrune::rt {

// One thread stores, others load; no ordering beyond atomicity is needed.
class AtomicF32 {
 public:
  explicit AtomicF32(float value) : bits_(std::bit_cast<std::uint32_t>(value)) {}
  [[nodiscard]] float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};

}  // namespace kestrune::rt
