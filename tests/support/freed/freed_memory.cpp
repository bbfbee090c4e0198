/*
 * Routes global new and delete through malloc and free and, while a watch is on, counts the freed
 * blocks that contain the needle. Needle, size and count are globals shared by all threads, so a
 * second watch would overwrite the first.
 */
#include "support/freed/freed_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrune::testing {

namespace {

constexpr std::size_t kMaxNeedle = 256;

std::atomic<bool> watching = false;
unsigned char needle_bytes[kMaxNeedle];
std::size_t needle_size = 0;
std::atomic<std::size_t> hit_count = 0;

// Runs inside operator delete: no allocation here.
void inspect(void* block, std::size_t size) noexcept {
  if (block == nullptr || !watching.load(std::memory_order_acquire)) return;
  if (::memmem(block, size, needle_bytes, needle_size) != nullptr) hit_count.fetch_add(1);
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::string_view needle) {
  if (needle.empty() || needle.size() > kMaxNeedle) std::abort();
  std::memcpy(needle_bytes, needle.data(), needle.size());
  needle_size = needle.size();
  hit_count = 0;
  // Set last: this release pairs with the acquire in inspect, so a thread that sees the flag also
  // sees the needle and its size.
  watching.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { watching.store(false, std::memory_order_release); }

std::size_t FreedMemoryWatch::hits() const { return hit_count.load(); }

}  // namespace kestrune::testing

// The replacements: plain malloc and free, with a look at every block on its way out.
void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  // No size is given here, so the allocator's whole usable block is searched.
  kestrune::testing::inspect(block, block ? ::malloc_usable_size(block) : 0);
  std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
  kestrune::testing::inspect(block, size);
  std::free(block);
}
