#pragma once
// A check that code which says "one thread only" is reached from one thread:
// bound to the first thread that checks, a check from any other thread while
// it is bound stops a debug build with the name of what was reached. Release
// builds compile it to nothing. Put it at the entry points that other
// threads could reach by mistake, so the mistake shows where it is made
// rather than as a torn map later.
//
//   rt::SequenceCheck ui_only;
//   Engines& engines(...) { ui_only.check("engine_control::engines"); ... }

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrune::rt {

class SequenceCheck {
 public:
  void check(const char* what) const {
#ifndef NDEBUG
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    if (owner_.compare_exchange_strong(expected, self, std::memory_order_relaxed) || expected == self) return;
    std::fprintf(stderr, "rt: %s reached off its thread: it belongs to the thread that first reached it\n",
                 what);
    std::abort();
#else
    (void)what;
#endif
  }
  // The next check binds to its thread (what it guards was handed over whole).
  void detach() const {
#ifndef NDEBUG
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
#endif
  }

 private:
#ifndef NDEBUG
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace kestrune::rt
