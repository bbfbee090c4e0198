#pragma once
// The window's resize edges and corners above every overlay, and the strip
// between the channel column and the main area that drags the column's width.

#include <optional>

#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element ResizeHandles();

// The live width while the user drags, empty otherwise; the saved width on release.
struct ChannelWidthHandleProps {
  ui::Signal<std::optional<float>> drag;
  state::AppState state;
  bool operator==(const ChannelWidthHandleProps&) const = default;
};
[[nodiscard]] ui::Element ChannelWidthHandle(const ChannelWidthHandleProps& props);

}  // namespace kestrune::components::rail
