#include "rt/after_idle.hpp"

#include <glib.h>

#include "rt/detail/task_core.hpp"

namespace kestrune::rt {

void AfterIdleAwaiter::await_suspend(std::coroutine_handle<> h) const {
  // Just below the default idle priority, which the page's render takes: the
  // task goes on once the render queued before it has run. The source keeps
  // the waker; a task cancelled meanwhile ignores the wake.
  auto* waker = new detail::Waker(detail::suspend_current(h));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE + 10,
      [](gpointer w) -> gboolean {
        (*static_cast<detail::Waker*>(w))->wake();
        return G_SOURCE_REMOVE;
      },
      waker, [](gpointer w) { delete static_cast<detail::Waker*>(w); });
}

}  // namespace kestrune::rt
