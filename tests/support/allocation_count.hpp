#pragma once
// Counts the heap blocks the calling thread allocates while a count lives:
// a probe for the work a render does. A screen that walks, copies or folds a
// list of 20,000 items at a render allocates thousands of blocks (or
// hundreds of kilobytes) more than it does over a list of 20, however fast
// the machine; one that does only the rows in view allocates about the same.
//
// It counts through the sanitizers' allocation hooks, so it counts in the
// sanitizer tree only; elsewhere `available()` is false (a test skips).

#include <cstddef>

namespace kestrune::testing {

class AllocationCount {
 public:
  AllocationCount();  // one at a time on a thread
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  ~AllocationCount();

  [[nodiscard]] static bool available();
  // Since the count began.
  [[nodiscard]] std::size_t blocks() const;
  [[nodiscard]] std::size_t bytes() const;
};

}  // namespace kestrune::testing
