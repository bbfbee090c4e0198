#include "video/native_window.hpp"

namespace kestrune::video::native_window {

namespace {

std::atomic<std::uint64_t> next_id{1};

// The running manager's proxy and the way to start one. One start at a time:
// callers that arrive meanwhile wait on the lock and then see its outcome.
struct Manager {
  std::mutex mutex;
  WindowManagerStarter starter;
  std::shared_ptr<EventProxy> proxy;
};

Manager& manager() {
  static auto* m = new Manager;  // outlives every window thread, never destroyed at exit
  return *m;
}

Result<std::shared_ptr<EventProxy>> running_manager() {
  auto& m = manager();
  std::lock_guard lock(m.mutex);
  if (m.proxy) return m.proxy;
  if (!m.starter) return fail("native video windows are not available");
  auto started = m.starter();
  if (!started) return std::unexpected(started.error());
  if (!*started) return fail("native window manager thread did not start");
  m.proxy = std::move(*started);
  return m.proxy;
}

}  // namespace

void WindowHandle::set_frame(FrameSource frame) const {
  if (frame_slot) {
    // The previous frame is released here, under the lock.
    std::lock_guard lock(frame_slot->mutex);
    frame_slot->frame = std::move(frame);
  }
  if (proxy) (void)proxy->send(user_event::Redraw{id});
}

void WindowHandle::close() const {
  if (proxy) (void)proxy->send(user_event::Close{id});
}

Result<OpenedWindow> open_window(std::string title, std::uint32_t width, std::uint32_t height,
                                 FrameSource initial, GpuSource gpu, std::optional<DockPlacement> dock,
                                 std::optional<overlay::OverlayConfig> overlay) {
  const std::uint64_t id = next_id.fetch_add(1);
  auto slot = std::make_shared<FrameSlot>(std::move(initial));
  auto proxy = KESTRUNE_TRY(running_manager());
  auto [closed_tx, closed_rx] = rt::oneshot();
  auto [double_click_tx, double_click_rx] = rt::unbounded<std::monostate>();
  auto [press_tx, press_rx] = rt::unbounded<std::monostate>();
  // A refused post drops the message, and with it the senders: the closed
  // notice completes at once and both queues report closed.
  (void)proxy->send(user_event::Open{
      .id = id,
      .title = std::move(title),
      .width = width,
      .height = height,
      .dock = std::move(dock),
      .gpu = std::move(gpu),
      .frame_slot = slot,
      .closed_tx = std::move(closed_tx),
      .double_click_tx = std::move(double_click_tx),
      .press_tx = std::move(press_tx),
      .overlay = std::move(overlay),
  });
  return OpenedWindow{
      .handle = WindowHandle{.proxy = std::move(proxy), .id = id, .frame_slot = std::move(slot)},
      .closed = std::move(closed_rx),
      .double_clicks = std::move(double_click_rx),
      .presses = std::move(press_rx),
  };
}

WindowManagerStarter install_window_manager(WindowManagerStarter starter) {
  auto& m = manager();
  std::lock_guard lock(m.mutex);
  m.proxy.reset();
  return std::exchange(m.starter, std::move(starter));
}

}  // namespace kestrune::video::native_window
