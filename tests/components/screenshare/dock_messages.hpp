#pragma once
// The native-window messages of the viewer dock as short lines, so a test
// reads like the sequence the window manager receives:
//   "a visible", "a hidden", "a place 0,0 640x400", "a redock 0,0 640x400 tile",
//   "a redock 1,2 320x200 corner", "a keep"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "video/native_window.hpp"

namespace kestrune::testing {

inline std::string dock_line(const std::string& who, const video::native_window::UserEvent& event) {
  namespace ue = video::native_window::user_event;
  if (auto* v = std::get_if<ue::SetVisible>(&event)) return who + (v->visible ? " visible" : " hidden");
  if (auto* p = std::get_if<ue::Place>(&event))
    return fmt::format("{} place {},{} {}x{}", who, p->x, p->y, p->width, p->height);
  if (auto* r = std::get_if<ue::Redock>(&event)) {
    if (!r->dock) return who + " redock free";
    const auto& d = *r->dock;
    return fmt::format("{} redock {},{} {}x{} {}", who, d.x, d.y, d.width, d.height,
                       d.draggable ? "corner" : "tile");
  }
  if (std::holds_alternative<ue::KeepOnScreen>(event)) return who + " keep";
  return who + " other";
}

// A window manager's proxy that keeps what was posted to it, as lines named
// by the window (`names` maps window ids to the names the test gave them).
struct RecordingDockProxy : video::native_window::EventProxy {
  bool send(video::native_window::UserEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    return open;
  }
  [[nodiscard]] std::vector<std::string> lines(const std::function<std::string(std::uint64_t)>& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(dock_line(name(std::visit([](const auto& m) { return m.id; }, e)), e));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  std::mutex mutex;
  std::vector<video::native_window::UserEvent> events;
  bool open = true;  // false: as a manager whose loop has ended
};

}  // namespace kestrune::testing
