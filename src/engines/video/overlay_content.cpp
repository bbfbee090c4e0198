/*
 * Draws the control bar's row into ImGui's current window and does the volume arithmetic behind
 * it. Data passes through one ContentFrame, whose volume, unmute level and action are references,
 * so each control writes its result straight back to the caller. The slider runs before the mute
 * button, which therefore judges the volume the slider has just left. Between frames only the
 * smooth-scroll remainder is kept here, in ImGui's state storage; everything else comes in with
 * the frame.
 */
#include "video/overlay_content.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace kestrune::video::overlay {

namespace {

// The overlay runtime opens its panel at this same height; the two must change together, or the
// row is no longer centred in the panel.
constexpr float kRowHeight = 44.0f;
constexpr float kSpacing = 6.0f;
constexpr float kButtonSide = 30.0f;
constexpr float kSliderWidth = 96.0f;
constexpr float kSliderHeight = 30.0f;
constexpr float kVolumeStep = 0.05f;
// The 100 % mark in the middle of the track and the factor 0.5 in `mute_button` both rest on this
// being 2.0.
constexpr float kMaxVolume = 2.0f;

constexpr Rgb kLabelColour{219, 222, 225};
constexpr Rgb kMutedColour{128, 132, 142};
constexpr Rgb kAccentColour{88, 101, 242};
constexpr Rgb kStopHoverColour{237, 66, 69};
// Premultiplied, so this is white at alpha 24, not a dark grey.
constexpr Premultiplied kButtonHoverFill{24, 24, 24, 24};
constexpr Premultiplied kTrackColour{64, 66, 72, 235};
constexpr Premultiplied kMarkColour{120, 123, 131, 200};

// Adding half of alpha before the division rounds to nearest: channel 24 at alpha 24 gives (6120 +
// 12) / 24 = 255. Alpha 0 would divide by zero, and a channel above its alpha would pass 255,
// hence the two guards.
std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  const unsigned value = (channel * 255u + alpha / 2u) / alpha;
  return static_cast<std::uint8_t>(std::min(value, 255u));
}

// A design colour with the bar's fade (ImGui's style alpha) applied.
ImU32 paint(Premultiplied colour) { return ImGui::GetColorU32(straight_colour(colour)); }
ImU32 paint(Rgb colour) { return ImGui::GetColorU32(straight_colour(colour)); }

// Leaves out the fade that `paint` applies: ImGui multiplies a pushed text colour by the style
// alpha itself when it draws, so applying it here would fade text twice.
ImVec4 text_colour(Rgb colour) { return ImGui::ColorConvertU32ToFloat4(straight_colour(colour)); }

// Call after SameLine, which moves the cursor back to the line's own y and would undo this. A 30
// point button starts at (44 - 30) / 2 = 7.
void centre_vertically(float item_height) { ImGui::SetCursorPosY((kRowHeight - item_height) * 0.5f); }

// The explicit length is needed because a string_view may lack a terminating zero; passing the
// text as an argument keeps a percent sign in a title or name from being read as a format.
void tooltip(std::string_view text) { ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data()); }

// The icon box: s x s points centred on the button, coordinates in units of s.
struct IconBox {
  ImVec2 origin;
  float s = 0.0f;
  ImVec2 at(float x, float y) const { return {origin.x + x * s, origin.y + y * s}; }
};

void draw_speaker_body(ImDrawList& list, const IconBox& box, ImU32 colour) {
  // The body is concave; ImGui fills convex shapes only, so it is drawn as
  // its back (overlapping the cone by a point, so that no seam shows) and
  // its cone.
  const float overlap = 1.0f / box.s;
  const std::array back{box.at(0.04f, 0.34f), box.at(0.22f + overlap, 0.34f), box.at(0.22f + overlap, 0.66f),
                        box.at(0.04f, 0.66f)};
  const std::array cone{box.at(0.22f, 0.34f), box.at(0.46f, 0.08f), box.at(0.46f, 0.92f),
                        box.at(0.22f, 0.66f)};
  list.AddConvexPolyFilled(back.data(), static_cast<int>(back.size()), colour);
  list.AddConvexPolyFilled(cone.data(), static_cast<int>(cone.size()), colour);
}

// An arc of nine points from -55 to +55 degrees (-55 + 8 * 13.75), opening to the right of the
// cone around (0.62, 0.5).
void draw_wave(ImDrawList& list, const IconBox& box, float radius, ImU32 colour, float stroke) {
  std::array<ImVec2, 9> points{};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float degrees = -55.0f + 13.75f * static_cast<float>(i);
    const float a = degrees * std::numbers::pi_v<float> / 180.0f;
    points[i] = box.at(0.62f + radius * std::cos(a), 0.5f + radius * std::sin(a));
  }
  list.AddPolyline(points.data(), static_cast<int>(points.size()), colour, ImDrawFlags_None, stroke);
}

void draw_icon(ImDrawList& list, Icon kind, ImVec2 min, ImVec2 max, ImU32 colour, float level) {
  // The icon takes 56 % of the button's shorter side: 16.8 points in a 30 point button, with
  // strokes of about 1.85 points. The lower bound on the stroke keeps small icons visible.
  const float s = 0.56f * std::min(max.x - min.x, max.y - min.y);
  const ImVec2 centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  const IconBox box{{centre.x - s * 0.5f, centre.y - s * 0.5f}, s};
  const float stroke = std::max(0.11f * s, 1.2f);
  const auto line = [&](float x0, float y0, float x1, float y1) {
    list.AddLine(box.at(x0, y0), box.at(x1, y1), colour, stroke);
  };
  switch (kind) {
    case Icon::Speaker:
      draw_speaker_body(list, box, colour);
      if (sound_waves(level) >= 1) draw_wave(list, box, 0.16f, colour, stroke);
      if (sound_waves(level) >= 2) draw_wave(list, box, 0.30f, colour, stroke);
      break;
    case Icon::SpeakerMuted:
      draw_speaker_body(list, box, colour);
      line(0.66f, 0.34f, 0.98f, 0.66f);
      line(0.98f, 0.34f, 0.66f, 0.66f);
      break;
    case Icon::Fullscreen:
      line(0, 0, 0.32f, 0);
      line(0, 0, 0, 0.32f);
      line(1, 0, 0.68f, 0);
      line(1, 0, 1, 0.32f);
      line(0, 1, 0.32f, 1);
      line(0, 1, 0, 0.68f);
      line(1, 1, 0.68f, 1);
      line(1, 1, 1, 0.68f);
      break;
    case Icon::ExitFullscreen: {
      // An arrow's tip at (x, y) and the box corner its shaft comes from; the two arms run from
      // the tip towards the edges next to that corner.
      struct Corner {
        float x, y, edge_x, edge_y;
      };
      for (const Corner c : {Corner{0.3f, 0.3f, 0, 0}, Corner{0.7f, 0.3f, 1, 0}, Corner{0.3f, 0.7f, 0, 1},
                             Corner{0.7f, 0.7f, 1, 1}}) {
        line(c.x, c.y, c.edge_x, c.y);
        line(c.x, c.y, c.x, c.edge_y);
        line(c.x, c.y, c.edge_x, c.edge_y);
      }
      break;
    }
    case Icon::PopOut:
    case Icon::PinBack: {
      line(0.62f, 0.05f, 0.95f, 0.05f);
      line(0.95f, 0.05f, 0.95f, 0.38f);
      line(0.55f, 0.45f, 0.95f, 0.05f);
      const std::array open_box{box.at(0.62f, 0.22f), box.at(0.22f, 0.22f), box.at(0.22f, 0.95f),
                                box.at(0.95f, 0.95f), box.at(0.95f, 0.58f)};
      list.AddPolyline(open_box.data(), static_cast<int>(open_box.size()), colour, ImDrawFlags_None, stroke);
      break;
    }
    case Icon::Stop:
      line(0.08f, 0.08f, 0.92f, 0.92f);
      line(0.92f, 0.08f, 0.08f, 0.92f);
      break;
  }
}

// The slider: a press or drag sets the volume, the wheel steps it while
// hovered; then its track, fill, 100 % mark, knob and tooltip.
void volume_slider(ContentFrame& frame) {
  // Only takes the input and reserves the space; the visible slider is painted over its rectangle
  // below. It stays active while the button is held, even with the pointer outside, so a drag can
  // run past either end.
  ImGui::InvisibleButton("##volume", {kSliderWidth, kSliderHeight});
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float width = max.x - min.x;
  const ImGuiIO& io = ImGui::GetIO();
  // Once the pointer has left the window its position is a huge negative number, which would clamp
  // to 0 and silence the stream.
  if (active && ImGui::IsMousePosValid(&io.MousePos)) {
    frame.volume = volume_from_pointer(io.MousePos.x, min.x, width);
  }
  if (hovered) {
    // Holds the part of a smooth scroll that has not yet made a whole step, so that slow scrolling
    // over several frames still adds up.
    float& accumulator = *ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID("##volume wheel"), 0.0f);
    if (const int steps = wheel_steps(frame.wheel, accumulator); steps != 0) {
      frame.volume = step_volume(frame.volume, steps);
    }
  }

  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float cx = (min.x + max.x) * 0.5f;
  const float cy = (min.y + max.y) * 0.5f;
  const bool lit = hovered || active;
  // clamp would let NaN through into the drawing coordinates, so NaN shows as an empty track.
  // Volume 1.0 gives 0.5, which ends the fill on the middle mark.
  const float fraction = std::isnan(frame.volume) ? 0.0f : std::clamp(frame.volume / kMaxVolume, 0.0f, 1.0f);
  const float fill_end = min.x + fraction * width;
  list.AddRectFilled({min.x, cy - 2.0f}, {max.x, cy + 2.0f}, paint(kTrackColour), 2.0f);
  list.AddRectFilled({min.x, cy - 2.0f}, {fill_end, cy + 2.0f}, paint(lit ? kAccentColour : kLabelColour),
                     2.0f);
  list.AddLine({cx, cy - 5.0f}, {cx, cy + 5.0f}, paint(kMarkColour), 1.0f);
  list.AddCircleFilled({fill_end, cy}, lit ? 6.0f : 5.0f, paint(Rgb{255, 255, 255}));
  // Comes last so that the number already includes this frame's drag or wheel steps.
  if (hovered) tooltip("Volume " + std::to_string(volume_percent(frame.volume)) + "%");
}

void mute_button(ContentFrame& frame) {
  const float v = frame.volume;
  // Negated so that NaN counts as muted, the same test as in `mute_button_outcome`. Icon and
  // tooltip are chosen before the click is handled, so they change one frame later.
  const bool muted = !(v > 0.0f);
  const auto response = icon_button(muted ? Icon::SpeakerMuted : Icon::Speaker, muted ? "Unmute" : "Mute",
                                    std::nullopt, 0.5f * v);
  const MuteOutcome outcome = mute_button_outcome(v, frame.unmute_volume, response.clicked);
  frame.volume = outcome.volume;
  frame.unmute_volume = outcome.unmute_volume;
}

// The font is pushed before centring because the line height depends on it. A null font leaves the
// current one in place, and push and pop must test the same condition to stay paired.
void text_label(const std::string& text, ImFont* font, Rgb colour, std::string_view hover_text) {
  if (font) ImGui::PushFont(font);
  centre_vertically(ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
  if (ImGui::IsItemHovered()) tooltip(hover_text);
}

void draw_labels(const ContentFrame& frame) {
  const Labels text = labels(frame.state);
  ImGui::BeginGroup();
  text_label(text.title, frame.fonts.title, kLabelColour, text.title);
  if (text.watching) {
    ImGui::SameLine(0.0f, kSpacing + 8.0f);
    text_label(*text.watching, frame.fonts.small, kMutedColour, text.watchers_tooltip);
  }
  ImGui::EndGroup();
}

}  // namespace

std::uint32_t straight_colour(Premultiplied c) {
  return IM_COL32(unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a);
}
std::uint32_t straight_colour(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// A slider from 100 with width 96 and the pointer at 148 gives 0.5, so volume 1.0. The minimum
// width of 1 prevents a division by zero.
float volume_from_pointer(float pointer_x, float left, float width) {
  const float fraction = (pointer_x - left) / std::max(width, 1.0f);
  // NaN (a pointer position gone bad) would pass through clamp.
  if (std::isnan(fraction)) return 0.0f;
  return std::clamp(fraction, 0.0f, 1.0f) * kMaxVolume;
}

int wheel_steps(std::span<const WheelEvent> events, float& accumulator) {
  using native_window::input::WheelUnit;
  int steps = 0;
  for (const WheelEvent& event : events) {
    if (event.dy == 0.0f || std::isnan(event.dy)) continue;
    // Only the sign counts for lines and pages: one event is one step, however large its delta.
    if (event.unit != WheelUnit::Point) {
      steps += event.dy > 0.0f ? 1 : -1;
      continue;
    }
    // Dropping the remainder on a reversal lets the new direction respond at once. Two events of
    // 30 points give one step and leave 20; a following -10 starts from 0, not from 20.
    if (accumulator != 0.0f && (accumulator > 0.0f) != (event.dy > 0.0f)) accumulator = 0.0f;
    accumulator += event.dy;
    while (accumulator >= kWheelPointsPerStep) {
      ++steps;
      accumulator -= kWheelPointsPerStep;
    }
    while (accumulator <= -kWheelPointsPerStep) {
      --steps;
      accumulator += kWheelPointsPerStep;
    }
  }
  return steps;
}

// From 0.07 (q = 1.4) one step up goes to 0.10 and one down to 0.05: rounding away from the
// direction of travel makes the first step end on the nearest mark ahead.
float step_volume(float volume, int steps) {
  if (steps == 0) return volume;
  if (std::isnan(volume)) volume = 0.0f;
  const float q = volume / kVolumeStep;
  const float r = std::round(q);
  float base = r;
  // The tolerance absorbs float error: a volume on a mark may divide to just under a whole number,
  // and floor would then make a step up land where it began.
  if (std::fabs(q - r) > 0.001f) base = steps > 0 ? std::floor(q) : std::ceil(q);
  return std::clamp((base + static_cast<float>(steps)) * kVolumeStep, 0.0f, kMaxVolume);
}

int volume_percent(float volume) {
  // NaN has to be caught before the cast below, since converting NaN or an out-of-range float to
  // int is undefined.
  const float percent = std::round(volume * 100.0f);
  if (std::isnan(percent)) return 0;
  // Saturates: the cell is shared, so nothing bounds what it may hold.
  return static_cast<int>(std::clamp(percent, -1.0e9f, 1.0e9f));
}

// A click at 0.6 gives {0, 0.6}, and the next click gives {0.6, 0.6}. With no level above 0 to
// restore, unmuting goes to 1.0.
MuteOutcome mute_button_outcome(float volume, float unmute_volume, bool clicked) {
  const bool muted = !(volume > 0.0f);
  if (clicked && muted) return {unmute_volume > 0.0f ? unmute_volume : 1.0f, unmute_volume};
  if (clicked) return {0.0f, volume};
  // While there is sound the restore level follows the volume every frame, so dragging the slider
  // to 0 still leaves the last audible level for unmute.
  if (!muted) return {volume, volume};
  return {volume, unmute_volume};
}

// The mute button passes half the volume: 1.0 becomes 0.5 and shows one wave, 1.2 becomes 0.6 and
// shows two. NaN fails both comparisons and shows none.
int sound_waves(float level) {
  if (level > 0.55f) return 2;
  if (level > 0.02f) return 1;
  return 0;
}

// Both directions of a toggle send the same action, so the owner decides by its own state. The
// tooltips are views of string literals, which stay valid after the vector is gone.
std::vector<RowButton> row_buttons(const OverlayState& state) {
  std::vector<RowButton> buttons;
  buttons.push_back({Icon::Stop, "Stop viewing", OverlayAction::StopViewing, kStopHoverColour});
  if (state.can_pop_out) {
    if (state.popped_out) {
      buttons.push_back(
          {Icon::PinBack, "Pin back into the window", OverlayAction::TogglePopOut, std::nullopt});
    } else {
      buttons.push_back(
          {Icon::PopOut, "Pop out into its own window", OverlayAction::TogglePopOut, std::nullopt});
    }
  }
  if (!state.popped_out) {
    if (state.fullscreen) {
      buttons.push_back(
          {Icon::ExitFullscreen, "Exit fullscreen", OverlayAction::ToggleFullscreen, std::nullopt});
    } else {
      buttons.push_back({Icon::Fullscreen, "Fullscreen", OverlayAction::ToggleFullscreen, std::nullopt});
    }
  }
  return buttons;
}

Labels labels(const OverlayState& state) {
  Labels out;
  out.title = state.title.empty() ? "Stream" : state.title;
  if (!state.watchers.empty()) {
    out.watching = std::to_string(state.watchers.size()) + " watching";
    for (std::size_t i = 0; i < state.watchers.size(); ++i) {
      // Placed before each name but the first, so the tooltip has no empty last line.
      if (i > 0) out.watchers_tooltip += '\n';
      out.watchers_tooltip += state.watchers[i];
    }
  }
  return out;
}

ButtonResponse icon_button(Icon kind, std::string_view tooltip_text, std::optional<Rgb> hover_colour,
                           float level) {
  // ImGui needs a zero-terminated id, hence the copy. As the tooltip is the id, it must not be
  // empty and must be unique within the window.
  const std::string id(tooltip_text);
  ButtonResponse response;
  response.clicked = ImGui::InvisibleButton(id.c_str(), {kButtonSide, kButtonSide});
  // The item queries refer to the last item submitted, so they have to follow the button directly.
  response.hovered = ImGui::IsItemHovered();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (response.hovered) list.AddRectFilled(min, max, paint(kButtonHoverFill), 7.0f);
  const Rgb colour = response.hovered ? hover_colour.value_or(kLabelColour) : kMutedColour;
  draw_icon(list, kind, min, max, paint(colour), level);
  if (response.hovered) tooltip(tooltip_text);
  return response;
}

// Each control follows the same order: SameLine with its gap, then vertical centring, then the
// item. Moving the mute button ahead of the slider would make it work from the volume before this
// frame's drag.
void draw_content(ContentFrame& frame) {
  const float left = ImGui::GetCursorPosX();
  bool first = true;
  for (const RowButton& button : row_buttons(frame.state)) {
    if (first) {
      ImGui::SetCursorPosX(left);
    } else {
      ImGui::SameLine(0.0f, kSpacing);
    }
    first = false;
    centre_vertically(kButtonSide);
    if (icon_button(button.icon, button.tooltip, button.hover_colour, 1.0f).clicked)
      frame.action = button.action;
  }
  ImGui::SameLine(0.0f, kSpacing + 4.0f);
  centre_vertically(kSliderHeight);
  volume_slider(frame);
  ImGui::SameLine(0.0f, kSpacing);
  centre_vertically(kButtonSide);
  mute_button(frame);
  ImGui::SameLine(0.0f, kSpacing + 6.0f);
  draw_labels(frame);
}

}  // namespace kestrune::video::overlay
