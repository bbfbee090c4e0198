#pragma once
// The control bar of one viewer window at run time: its Dear ImGui context,
// the input it has been given, its fade, the level unmute restores, and its
// renderer on the window's GPU device. Built with the window (only when it
// is opened with an `OverlayConfig`), used on the window manager thread only.
//
//   Overlay bar(config, scale, max_texture_side, now);
//   bool consumed = bar.take_input(event, now);      // a press on the bar is the bar's
//   if (bar.run(width, height, scale, now)) {         // fade, controls, action sent
//     bar.prepare(cmd, gpu);                          // outside any render pass
//     /* begin the "video overlay" pass */ bar.draw(cmd); /* end it */
//   }
//   /* once that frame's fence has signalled: */ bar.frame_done();
//
// What the renderer must keep: at most `OverlayGpu::image_count` frames of
// the bar in flight (ImGui's Vulkan back-end rotates that many vertex and
// index buffers), and the device idle, or at least every frame of the bar
// finished, before the overlay is destroyed (it frees its GPU objects then).

#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "video/overlay.hpp"
#include "video/window_input.hpp"

namespace kestrune::video::overlay {

using Clock = std::chrono::steady_clock;

// The GPU objects the bar's renderer draws with, given by the frame renderer.
// `render_pass` is the overlay's pass on the surface format (loads what the
// video pass drew).
struct OverlayGpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice adapter = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  std::uint32_t image_count = 2;
};

// The pointer shape the bar asks of the window.
enum class Cursor : std::uint8_t { Arrow, Hand, TextInput, Hidden };

class Overlay {
 public:
  Overlay(OverlayConfig config, float pixels_per_point, std::uint32_t max_texture_side,
          Clock::time_point now);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // The input adapter: records pointer activity and hands the event to the
  // toolkit. True when the toolkit consumed it (for a press: it wants the
  // pointer, so the press is not the video's).
  bool take_input(const native_window::WindowInput& event, Clock::time_point now);
  // The bar is fading or the pointer is busy: the window repaints soon.
  [[nodiscard]] bool wants_repaint(Clock::time_point now) const;
  // One overlay pass for a surface of `width` x `height` physical pixels:
  // the fade step, then (unless hidden) the controls, the volume written
  // back and the chosen action sent. True when there is something to draw.
  bool run(float width, float height, float scale, Clock::time_point now);
  // Records what must happen before the render pass (first use, and after a
  // change of scale: the font upload); then `draw` records the bar inside the
  // overlay pass. Called with the queue lock held: after a change of scale it
  // waits for the queue before replacing the font texture. Throws
  // native_window::GpuFault when a Vulkan call fails.
  void prepare(VkCommandBuffer cmd, const OverlayGpu& gpu);
  void draw(VkCommandBuffer cmd);
  // One frame in which `prepare` ran has finished on the GPU (call once per
  // such frame, in submission order): the font upload's staging objects are
  // freed once its frame is done.
  void frame_done();
  // The shape the last pass asked for.
  [[nodiscard]] Cursor cursor() const noexcept;
  // The panel the last pass drew, in points from the window's top-left
  // corner; none when the bar was hidden.
  struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const Rect&) const = default;
  };
  [[nodiscard]] std::optional<Rect> panel() const noexcept;

  // Runtime values (read by the window and by tests).
  float opacity = 0.0f;
  std::optional<Clock::time_point> last_pointer;
  bool over_controls = false;
  float unmute_volume = 1.0f;

 private:
  // The pointer moved within the last 2 s or rests on the bar.
  [[nodiscard]] bool pointer_active(Clock::time_point now) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::video::overlay
