#pragma once
// The window's resize edges and corners above every overlay, and the strip
// between the channel column and the main area that drags the column's width.

#include <optional>
#include <utility>

#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element ResizeHandles();

// The width stays within state::PrefsState::channel_width_bounds.
// `drag`: the root's live width while the user drags, empty otherwise; the
// committed width (state's channel_width) changes only when the drag ends.
struct ChannelWidthHandleProps {
  ui::Signal<std::optional<float>> drag;
  state::AppState state;
  bool operator==(const ChannelWidthHandleProps&) const = default;
};
[[nodiscard]] ui::Element ChannelWidthHandle(const ChannelWidthHandleProps& props);

// The layer over the whole window that takes the pointer during a drag.
struct ChannelWidthDragProps {
  double start_x = 0;
  float start_width = 0;
  ui::Signal<std::optional<float>> live_width;
  ui::Signal<std::optional<std::pair<double, float>>> drag;  // the handle's press: pointer x, width
  state::AppState state;
  bool operator==(const ChannelWidthDragProps&) const = default;
};
[[nodiscard]] ui::Element ChannelWidthDrag(const ChannelWidthDragProps& props);

}  // namespace kestrune::components::rail
