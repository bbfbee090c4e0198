#pragma once
// A producer's handle on one native video window, and the events the window
// manager thread takes. The manager itself comes with the native video
// windows; until then no window ever exists and every send fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrune::video::native_window {

namespace user_event {
// Re-creates a window under a new parent, or as a free top-level window.
struct Redock {
  std::uint64_t window_id = 0;
  std::optional<std::uint64_t> parent;  // none: a top-level window
  std::string title;
};
// Hides or shows a window (an overlay of the page it would cover is open).
struct SetVisible {
  std::uint64_t window_id = 0;
  bool visible = false;
};
}  // namespace user_event

using UserEvent = std::variant<user_event::Redock, user_event::SetVisible>;

// The manager's event-loop proxy; a send fails once its loop has ended.
class EventProxy {
 public:
  virtual ~EventProxy() = default;
  virtual bool send(UserEvent event) = 0;
};

struct WindowHandle {
  std::shared_ptr<EventProxy> proxy;
  std::uint64_t id = 0;
};

}  // namespace kestrune::video::native_window
