#pragma once
// Lets the UI thread's main loop run what waits above idle work (input,
// drawing, the page's render and its answers) before a UI task goes on. A
// long run of work that keeps the UI executor busy, such as a storm of
// pushes handled burst after burst, would otherwise hold the render back
// until its end: the render waits at idle priority.
//
//   co_await rt::after_idle_work();   // in a task on the UI executor

#include <coroutine>

namespace kestrune::rt {

struct AfterIdleAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

[[nodiscard]] inline AfterIdleAwaiter after_idle_work() noexcept { return {}; }

}  // namespace kestrune::rt
