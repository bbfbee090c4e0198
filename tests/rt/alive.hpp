#pragma once
// Counts live instances, to see exactly when a coroutine frame is destroyed.

#include <atomic>

namespace kestrune::rt {

struct Alive {
  explicit Alive(std::atomic<int>& n) : n(n) { ++n; }
  ~Alive() { --n; }
  std::atomic<int>& n;
};

}  // namespace kestrune::rt
