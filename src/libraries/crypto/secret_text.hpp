#pragma once
// Wiping secrets before their memory is handed back, so a released value
// leaves no key bytes behind: texts (hex keys, keyring JSON) wiped by hand,
// and containers of secrets whose allocator wipes every block it frees, the
// old storage of a reallocation included.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::crypto::secret {

void wipe(std::string& text) noexcept;
void wipe(std::optional<std::string>& text) noexcept;
void wipe(void* bytes, std::size_t size) noexcept;

// std::allocator that zeroes each block before freeing it.
template <class T>
struct WipingAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U>;
  };

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  void deallocate(T* block, std::size_t count) noexcept {
    wipe(block, count * sizeof(T));
    std::allocator<T>::deallocate(block, count);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kestrune::crypto::secret
