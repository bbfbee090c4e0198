#include "video/loop_proxy.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

bool LoopProxy::send(UserEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      queue_.push_back(std::move(event));
      // Under the lock, so that the library is never woken after `end`.
      glfwPostEmptyEvent();
      return true;
    }
  }
  return false;  // `event` is released here, outside the lock
}

std::deque<UserEvent> LoopProxy::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void LoopProxy::end() {
  std::deque<UserEvent> dropped;
  std::lock_guard lock(mutex_);
  ended_ = true;
  dropped.swap(queue_);
  // `dropped` goes after the lock is released (declared first).
}

void LoopProxy::request_stop() {
  stop_.store(true);
  std::lock_guard lock(mutex_);
  if (!ended_) glfwPostEmptyEvent();
}

}  // namespace kestrune::video::native_window
