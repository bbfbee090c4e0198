#include "support/allocation_count.hpp"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef KESTRUNE_ALLOCATION_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace kestrune::testing {

namespace {

struct Tally {
  bool on = false;
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};
// Plain data: the hooks may run before a thread's dynamic initialisers.
thread_local Tally tally;

#ifdef KESTRUNE_ALLOCATION_HOOKS
void on_malloc(const volatile void*, std::size_t size) {
  if (!tally.on) return;
  ++tally.blocks;
  tally.bytes += size;
}
void on_free(const volatile void*) {}

// The hooks go in as the binary starts, before any test starts a thread.
const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
const bool installed = false;
#endif

}  // namespace

AllocationCount::AllocationCount() {
  if (tally.on) std::abort();
  tally = Tally{.on = true};
}

AllocationCount::~AllocationCount() { tally.on = false; }

bool AllocationCount::available() { return installed; }

std::size_t AllocationCount::blocks() const { return tally.blocks; }

std::size_t AllocationCount::bytes() const { return tally.bytes; }

}  // namespace kestrune::testing
