#pragma once
// The control bar's input adapter: window events, in our own terms, turned
// into Dear ImGui 1.86 input. That version reads input as per-frame state
// (io.MousePos, io.MouseDown[], io.KeysDown[] ...), so a press and release
// between two frames would be lost; events are queued and applied at the
// start of each frame, and a second change of the same button or key, or a
// movement after a button change, waits for the next frame.
//
// Units: positions arrive in physical pixels and are divided by the window's
// scale (ImGui works in points). Wheel deltas in lines and pages (GLFW on X11
// reports notches as lines) go to io.MouseWheel / io.MouseWheelH one notch per
// unit; every wheel event, points included (smooth scrolling, which only our
// own events carry, already in points), is also kept for the frame so that
// the volume slider can count its own steps. Keys are GLFW key codes, used as
// io.KeysDown indices.

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "video/overlay_content.hpp"
#include "video/window_input.hpp"

struct ImGuiIO;

namespace kestrune::video::overlay {

// A position in physical pixels inside the window.
struct PixelPoint {
  double x = 0.0;
  double y = 0.0;
};

class InputAdapter {
 public:
  InputAdapter();

  // Queues an event for the next frame (events the toolkit has no use for
  // are ignored).
  void push(const native_window::WindowInput& event);
  // Applies what the next frame may take of the queue to `io`. Call before
  // ImGui::NewFrame.
  void apply(ImGuiIO& io, float scale);
  // The wheel events the last `apply` took.
  [[nodiscard]] std::span<const WheelEvent> frame_wheel() const { return frame_wheel_; }
  // The bar is hidden: queued input is dropped and held buttons and keys are
  // released at the next `apply`; the pointer's position is kept.
  void discard();
  [[nodiscard]] bool has_pending() const { return !queue_.empty(); }
  // Where the pointer is as far as the window has told: none outside it.
  [[nodiscard]] std::optional<PixelPoint> pointer() const { return pointer_; }

 private:
  std::deque<native_window::WindowInput> queue_;
  std::vector<WheelEvent> frame_wheel_;
  std::optional<PixelPoint> pointer_;
  bool release_all_ = false;
  bool restore_pointer_ = false;
};

// Sets io.KeyMap to GLFW key codes (once per context).
void map_keys(ImGuiIO& io);

}  // namespace kestrune::video::overlay
