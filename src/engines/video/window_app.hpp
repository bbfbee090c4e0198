#pragma once
// The window manager's state on its thread: every open video window's
// record, the map from window ids to the window system's ids, the pointer
// connection, and the handling of posted messages, window events and the
// tick before the loop sleeps. Only the "native-window-manager" thread
// touches it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "video/global_pointer.hpp"
#include "video/native_window.hpp"
#include "video/overlay_runtime.hpp"
#include "video/pointer_gestures.hpp"
#include "video/redraw_schedule.hpp"
#include "video/surface_renderer.hpp"
#include "video/window_input.hpp"
#include "video/window_manager.hpp"

struct GLFWwindow;

namespace kestrune::video::native_window {

// Destroys the native window with the record.
struct GlfwWindowDeleter {
  void operator()(GLFWwindow* window) const;
};

// Waits, when the record goes, until the window's queue has finished its
// work, so the overlay's GPU objects are not freed under a frame in flight.
// Declared after the overlay: destroyed before it.
struct QueueSettle {
  SharedGpu gpu;
  QueueSettle() = default;
  explicit QueueSettle(SharedGpu g) : gpu(std::move(g)) {}
  QueueSettle(QueueSettle&& other) noexcept : gpu(std::exchange(other.gpu, {})) {}
  QueueSettle& operator=(QueueSettle&& other) noexcept;
  ~QueueSettle();
};

// One open video window. Members are destroyed in reverse order: the overlay
// and then the renderer (with the surface) go before the native window.
struct PerWindow {
  std::unique_ptr<GLFWwindow, GlfwWindowDeleter> window;
  std::uint64_t native_id = 0;                // the X11 window
  std::unique_ptr<SurfaceRenderer> renderer;  // the surface, its `config`, pipelines and the GPU parts
  std::shared_ptr<FrameSlot> frame_slot;
  std::optional<rt::OneshotSender<>> closed_tx;  // taken when the window closes or is re-created
  rt::Sender<std::monostate> double_click_tx;
  rt::Sender<std::monostate> press_tx;
  std::optional<overlay::OverlayConfig> overlay_config;  // kept for re-creation
  std::unique_ptr<overlay::Overlay> overlay;
  QueueSettle settle;

  std::uint64_t id = 0;
  Point position;                              // as last set by the manager, never read back
  std::optional<std::uint64_t> dock_parent;    // the window it is docked under
  std::optional<std::uint64_t> bounds_parent;  // docked and draggable windows only
  bool draggable = false;
  bool visible = true;
  float scale = 1.0f;  // the window's content scale
  std::optional<Drag> drag;
  ClickMemory clicks;
  Clock::time_point last_redraw;
  std::optional<Clock::time_point> repaint_due;
  bool redraw_requested = false;  // drawn once at the end of the wake-up
};

class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void user_event(UserEvent event);
  void window_event(std::uint64_t native_id, const WindowInput& event);
  // Closes one window as Close does; the fault guards' way out.
  void force_close(std::uint64_t native_id, std::uint64_t id);
  // Builds a window from an Open message and registers it; the error says
  // why none was opened (everything handed in is released).
  [[nodiscard]] Result<void> open(user_event::Open open);

  // The loop's steps: window events queued by the library's callbacks,
  // windows whose X requests failed, the redraws asked for, the tick.
  void take_input(std::uint64_t native_id, WindowInput event);
  void dispatch_input();
  void close_failed_windows();
  void draw_requested();
  [[nodiscard]] bool redraw_pending() const;
  [[nodiscard]] std::optional<Clock::time_point> about_to_wait();

  void set_present_observer(PresentObserver observer) { present_observer_ = std::move(observer); }
  [[nodiscard]] const std::map<std::uint64_t, PerWindow>& windows() const { return windows_; }

 private:
  void on_open(user_event::Open open);
  void on_close(std::uint64_t id);
  void on_redraw(std::uint64_t id);
  void on_place(const user_event::Place& place);
  void on_set_visible(const user_event::SetVisible& set);
  void on_redock(user_event::Redock redock);
  void on_keep_on_screen(std::uint64_t id);
  PerWindow* find(std::uint64_t id);
  void close_window(std::uint64_t native_id);

  void render_one(std::uint64_t native_id);
  void button_step(PerWindow& w, const input::MouseButton& button, bool consumed);
  void drag_step(PerWindow& w);
  void move_window(PerWindow& w, Point position);

  GlobalPointer pointer_;
  std::map<std::uint64_t, PerWindow> windows_;         // by X11 window
  std::map<std::uint64_t, std::uint64_t> window_ids_;  // window id -> X11 window
  std::vector<std::pair<std::uint64_t, WindowInput>> pending_input_;
  PresentObserver present_observer_;
};

// Applies the record's `config` to its surface again, holding the queue
// lock; true when that GPU step faulted (the caller closes the window).
[[nodiscard]] bool reconfigure_surface(PerWindow& w);

}  // namespace kestrune::video::native_window
