#pragma once
// The control bar's row: stop, pop out or pin back, fullscreen, the volume
// slider, mute, and the stream's title with its watchers. Drawn with Dear
// ImGui inside the bar's panel (the overlay runtime opens it); the maths of
// the volume controls are plain functions so that they can be checked alone.
//
//   ContentFrame frame{width, snapshot, volume, unmute, action, wheel, fonts};
//   draw_content(frame);    // may change the volume, `unmute` and the action

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video/overlay.hpp"
#include "video/window_input.hpp"

struct ImFont;

namespace kestrune::video::overlay {

// ---- Colours --------------------------------------------------------------

// An opaque colour, 0-255 per channel.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};
// A colour as the bar's design gives it: premultiplied RGBA, 0-255.
struct Premultiplied {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Premultiplied&) const = default;
};
// ImGui's Vulkan back-end blends straight alpha (SRC_ALPHA,
// ONE_MINUS_SRC_ALPHA), so every design colour goes through this one
// conversion: channel = round(premultiplied * 255 / alpha), at most 255; a
// fully transparent colour is 0. The result is packed as ImGui's IM_COL32
// (red in the low byte).
[[nodiscard]] std::uint32_t straight_colour(Premultiplied colour);
[[nodiscard]] std::uint32_t straight_colour(Rgb colour);

// ---- Volume maths (the volume runs from 0.0 to 2.0; 1.0 leaves sound as is) --

// A press or drag at `pointer_x` on a slider starting at `left`.
[[nodiscard]] float volume_from_pointer(float pointer_x, float left, float width);

// One wheel event of the frame, as the slider reads it (dy > 0: up).
struct WheelEvent {
  native_window::input::WheelUnit unit = native_window::input::WheelUnit::Line;
  float dy = 0.0f;
};
// Smooth scrolling takes this many points per step.
inline constexpr float kWheelPointsPerStep = 40.0f;
// Steps the frame's wheel events count: one per line or page notch; point
// deltas gather in `accumulator` (kept between frames), which restarts at a
// change of direction and gives one step per 40 points.
[[nodiscard]] int wheel_steps(std::span<const WheelEvent> events, float& accumulator);
// `steps` notches of 0.05 from `volume`, each to the next 5 % mark in its
// direction, within 0.0-2.0.
[[nodiscard]] float step_volume(float volume, int steps);
// The slider tooltip's number: volume * 100 to the nearest whole number
// (halves away from zero); NaN shows 0.
[[nodiscard]] int volume_percent(float volume);

// The mute button (run after the slider): what it leaves of the volume and
// of the level that unmute restores.
struct MuteOutcome {
  float volume = 0.0f;
  float unmute_volume = 1.0f;
  bool operator==(const MuteOutcome&) const = default;
};
[[nodiscard]] MuteOutcome mute_button_outcome(float volume, float unmute_volume, bool clicked);

// ---- The row ----------------------------------------------------------------

// The seven icons of `icon_button`.
enum class Icon : std::uint8_t {
  Speaker = 0,         // with up to two sound waves: "Mute"
  SpeakerMuted = 1,    // with a cross: "Unmute"
  Fullscreen = 2,      // four corner brackets
  ExitFullscreen = 3,  // four arrows pointing inward
  PopOut = 4,          // an arrow leaving an open box
  PinBack = 5,         // the same drawing
  Stop = 6,            // a diagonal cross
};
// Sound waves of the speaker icon at `level` (0.0-1.0): 0, 1 or 2.
[[nodiscard]] int sound_waves(float level);

// One of the buttons left of the volume slider.
struct RowButton {
  Icon icon = Icon::Stop;
  std::string_view tooltip;
  OverlayAction action = OverlayAction::StopViewing;
  std::optional<Rgb> hover_colour;  // none: the default hovered colour
};
// The buttons the state asks for, in order: stop, then pop out or pin back
// (with docking), then fullscreen or exit fullscreen (unless popped out).
[[nodiscard]] std::vector<RowButton> row_buttons(const OverlayState& state);

// The labels at the end of the row.
struct Labels {
  std::string title;                    // "Stream" for an empty title
  std::optional<std::string> watching;  // "{} watching"; none without watchers
  std::string watchers_tooltip;         // the names, one per line
};
[[nodiscard]] Labels labels(const OverlayState& state);

// ---- Drawing (ImGui's current context and window) -------------------------

struct ButtonResponse {
  bool hovered = false;
  bool clicked = false;  // a primary click, or activation from the keyboard
};
// A 30 x 30 point button with the icon `kind` and its tooltip (also its
// ImGui id). `level` (0.0-1.0) sets the speaker's waves.
ButtonResponse icon_button(Icon kind, std::string_view tooltip, std::optional<Rgb> hover_colour, float level);

struct ContentFonts {
  ImFont* title = nullptr;  // 13.5 points
  ImFont* small = nullptr;  // 11.5 points
};
// What the row reads and changes in one frame.
struct ContentFrame {
  float width = 0.0f;  // points
  const OverlayState& state;
  float& volume;
  float& unmute_volume;
  std::optional<OverlayAction>& action;  // at most one per frame
  std::span<const WheelEvent> wheel;     // this frame's wheel events
  ContentFonts fonts;
};
// Lays out and paints the row at the panel's content origin, 44 points high.
void draw_content(ContentFrame& frame);

}  // namespace kestrune::video::overlay
