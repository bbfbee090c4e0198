#include "video/window_manager.hpp"
#include "video/window_app.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include "rt/channel.hpp"
#include "rt/owned_thread.hpp"
#include "video/glfw_errors.hpp"
#include "video/loop_proxy.hpp"
#include "video/window_log.hpp"
#include "video/x_errors.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

std::atomic<std::uint64_t> wakeups{0};
std::atomic<std::size_t> live_managers{0};

// A manager's proxy with what the tests' hooks reach on its thread.
class ManagerProxy final : public EventProxy {
 public:
  bool send(UserEvent event) override { return loop.send(std::move(event)); }
  LoopProxy loop;
  std::promise<void> ended;
  std::shared_future<void> ended_future = ended.get_future().share();
  std::mutex observer_mutex;
  PresentObserver observer;
};

// The windowing library keeps process-wide state: one loop at a time.
std::mutex& library_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

void run_loop(App& app, ManagerProxy& proxy) {
  std::optional<Clock::time_point> next;
  while (!proxy.loop.stop_requested()) {
    x11::flush();
    // A redraw asked for by the tick is drawn at once, without sleeping.
    if (app.redraw_pending()) {
      glfwPollEvents();
    } else if (next) {
      const double seconds = std::chrono::duration<double>(*next - Clock::now()).count();
      if (seconds > 0) {
        glfwWaitEventsTimeout(seconds);
        wakeups.fetch_add(1, std::memory_order_relaxed);
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();
      wakeups.fetch_add(1, std::memory_order_relaxed);
    }
    app.dispatch_input();
    for (auto& event : proxy.loop.take_all()) app.user_event(std::move(event));
    app.close_failed_windows();
    app.draw_requested();
    app.close_failed_windows();
    next = app.about_to_wait();
  }
}

// Quit's way into a manager's loop: the proxy appears only once the
// windowing library runs, and a stop that comes before it is kept for it.
class ManagerStop {
 public:
  void request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (proxy_) proxy_->loop.request_stop();
  }
  void attach(const std::shared_ptr<ManagerProxy>& proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = proxy;
    if (requested_) proxy_->loop.request_stop();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ManagerProxy> proxy_;
  bool requested_ = false;
};

void manager_body(rt::Sender<std::shared_ptr<ManagerProxy>> proxy_tx, ManagerStop& stop) {
  live_managers.fetch_add(1);
  struct Leaving {
    ~Leaving() { live_managers.fetch_sub(1); }
  } leaving;
  std::lock_guard library(library_mutex());
  glfw_errors::install();
  glfw_errors::clear();
  // GLFW 3.3 has only its X11 back end here, whatever WAYLAND_DISPLAY says.
  if (glfwInit() != GLFW_TRUE) {
    window_log().error("native_window: failed to create event loop: {}",
                       glfw_errors::last_or("the windowing library could not start"));
    return;  // the sender goes: "did not start"
  }
  _XDisplay* display = x11::display();
  x_errors::install(display);
  auto proxy = std::make_shared<ManagerProxy>();
  stop.attach(proxy);
  // The starter gave up waiting: nobody will use this loop.
  if (!proxy_tx.send(proxy)) {
    proxy->loop.end();
    x_errors::forget(display);
    glfwTerminate();
    return;
  }
  { auto gone = std::move(proxy_tx); }
  {
    App app;
    app.set_present_observer([&proxy = *proxy](std::uint64_t id, Clock::time_point at) {
      std::lock_guard lock(proxy.observer_mutex);
      if (proxy.observer) proxy.observer(id, at);
    });
    run_loop(app, *proxy);
    proxy->loop.end();
    // `app` goes here: every window is destroyed and its closed notice completes.
  }
  x_errors::forget(display);
  glfwTerminate();
  proxy->ended.set_value();
}

}  // namespace

Result<std::shared_ptr<EventProxy>> start_window_manager() {
  auto [tx, rx] = rt::unbounded<std::shared_ptr<ManagerProxy>>();
  auto stop = std::make_shared<ManagerStop>();
  // The kernel keeps 15 characters of a thread's name: "native-window-m".
  if (!rt::spawn_owned(
          "native-window-manager",
          [tx = std::move(tx), stop]() mutable { manager_body(std::move(tx), *stop); },
          [stop] { stop->request(); }))
    return fail("failed to spawn native-window-manager thread");
  auto proxy = rx.recv_blocking_for(kStartLimit);
  if (!proxy) return fail("native window manager thread did not start");
  return std::shared_ptr<EventProxy>(std::move(*proxy));
}

void end_window_manager(const std::shared_ptr<EventProxy>& proxy) {
  auto* manager = dynamic_cast<ManagerProxy*>(proxy.get());
  if (!manager) return;
  manager->loop.request_stop();
  manager->ended_future.wait();
}

void set_present_observer(const std::shared_ptr<EventProxy>& proxy, PresentObserver observer) {
  auto* manager = dynamic_cast<ManagerProxy*>(proxy.get());
  if (!manager) return;
  std::lock_guard lock(manager->observer_mutex);
  manager->observer = std::move(observer);
}

std::size_t live_window_managers() { return live_managers.load(); }

std::uint64_t manager_wakeups() { return wakeups.load(std::memory_order_relaxed); }

}  // namespace kestrune::video::native_window
