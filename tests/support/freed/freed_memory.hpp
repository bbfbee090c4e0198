#pragma once
// Watches the heap blocks a test binary hands back: while a watch lasts,
// every block given to operator delete is searched for the watched bytes
// before it is freed, so a test can show that a secret never stays behind
// in freed memory.
//
// The watch replaces the global operator new and delete, so freed_memory.cpp
// is linked only into the test binaries that use it (not into the shared
// support library).

#include <cstddef>
#include <string_view>

namespace kestrune::testing {

class FreedMemoryWatch {
 public:
  // `needle`: at most 256 bytes; one watch at a time.
  explicit FreedMemoryWatch(std::string_view needle);
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;
  ~FreedMemoryWatch();

  // Freed blocks that held the bytes since the watch began.
  [[nodiscard]] std::size_t hits() const;
};

}  // namespace kestrune::testing
