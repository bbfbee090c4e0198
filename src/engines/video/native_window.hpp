#pragma once
// A producer's side of the native video windows: opening one, handing it
// frames, the events the window manager thread takes and what a window sends
// back (its closed notice, double clicks, presses). One manager thread owns
// every window; other threads reach it only by posting a `UserEvent` through
// its proxy and by storing frames into a window's latest-frame slot.
//
//   auto opened = open_window("Screen Share", 1280, 720, frame_source::Empty{}, std::move(gpu),
//                             std::nullopt, overlay);
//   if (!opened) return fail(opened.error());        // no manager could be started
//   opened->handle.set_frame(frame_source::Nv12{texture});
//   co_await opened->closed.recv();                  // the window is gone
//
// The manager itself is installed (`install_window_manager`); with none
// installed no window can be opened.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "video/gpu_types.hpp"
#include "video/overlay.hpp"

namespace kestrune::video::native_window {

// Where a window sits inside another window.
struct DockPlacement {
  std::uint64_t parent = 0;  // the parent's native window (on X11 its window id)
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool draggable = false;  // a primary press on the video moves the window
  bool operator==(const DockPlacement&) const = default;
};

// The latest frame of one window: producers replace it, the window copies it
// on every draw. It holds at most one frame.
struct FrameSlot {
  explicit FrameSlot(FrameSource initial) : frame(std::move(initial)) {}
  std::mutex mutex;
  FrameSource frame;
};

namespace user_event {
// A new window. Whatever the manager does not keep is released with the
// message; releasing `closed_tx` unsent tells the producer the window is gone.
struct Open {
  std::uint64_t id = 0;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<DockPlacement> dock;  // none: a free-standing top-level window
  GpuSource gpu;
  std::shared_ptr<FrameSlot> frame_slot;
  rt::OneshotSender<> closed_tx;
  rt::Sender<std::monostate> double_click_tx;
  rt::Sender<std::monostate> press_tx;
  std::optional<overlay::OverlayConfig> overlay;
};
struct Close {
  std::uint64_t id = 0;
};
// The slot holds a new frame.
struct Redraw {
  std::uint64_t id = 0;
};
// Moves and resizes a window within its kind of placement (physical pixels;
// the position is relative to the parent, or to the screen when free).
struct Place {
  std::uint64_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Hides or shows a window (an overlay of the page it would cover is open).
struct SetVisible {
  std::uint64_t id = 0;
  bool visible = false;
};
// Re-creates a window under another placement (none: a free top-level
// window), keeping its id, frame slot, queues and GPU device.
struct Redock {
  std::uint64_t id = 0;
  std::string title;
  std::optional<DockPlacement> dock;
};
// Moves a draggable docked window back inside its parent.
struct KeepOnScreen {
  std::uint64_t id = 0;
};
}  // namespace user_event

using UserEvent = std::variant<user_event::Open, user_event::Close, user_event::Redraw, user_event::Place,
                               user_event::SetVisible, user_event::Redock, user_event::KeepOnScreen>;

// The manager's event-loop proxy: queues a message and wakes the loop, from
// any thread, without blocking. A send fails once its loop has ended.
class EventProxy {
 public:
  virtual ~EventProxy() = default;
  virtual bool send(UserEvent event) = 0;
};

// A copyable handle on one window; dropping it does not close the window.
struct WindowHandle {
  std::shared_ptr<EventProxy> proxy;
  std::uint64_t id = 0;
  std::shared_ptr<FrameSlot> frame_slot;

  // Replaces the slot's frame (the previous one is released) and asks for a
  // redraw; never fails, waits only for the slot's lock.
  void set_frame(FrameSource frame) const;
  // Posts Close; a refused post (the manager has ended) is ignored.
  void close() const;
};

// What `open_window` gives the window's owner.
struct OpenedWindow {
  WindowHandle handle;
  rt::OneshotReceiver<> closed;  // completes when the window is gone (or never opened)
  rt::Receiver<std::monostate> double_clicks;
  rt::Receiver<std::monostate> presses;  // presses that do not complete a double click
};

// Takes the next window id, creates the slot with `initial`, makes sure the
// manager runs and posts Open. Returns once the message is posted; the window
// opens later on the manager thread. Fails only when no manager can be
// started. When the manager has ended the handle is returned all the same,
// with a closed notice that has already completed.
[[nodiscard]] Result<OpenedWindow> open_window(std::string title, std::uint32_t width, std::uint32_t height,
                                               FrameSource initial, GpuSource gpu,
                                               std::optional<DockPlacement> dock,
                                               std::optional<overlay::OverlayConfig> overlay);

// Starts a window manager and gives its proxy, or says why it could not.
// Called at most once at a time, by the first `open_window` that finds no
// manager running; a failed start is tried again by the next one.
using WindowManagerStarter = std::function<Result<std::shared_ptr<EventProxy>>()>;

// Installs the manager to start on first use (none: windows are unavailable)
// and forgets a running one's proxy, so the next `open_window` starts the new
// one. Returns the previous starter.
WindowManagerStarter install_window_manager(WindowManagerStarter starter);

}  // namespace kestrune::video::native_window
