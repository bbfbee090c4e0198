#include "state/overlays_state.hpp"

namespace kestrune::state {

void OverlayState::show_stream_hover(StreamHover hover) const { stream_hover.set(std::move(hover)); }

void OverlayState::hide_stream_hover() const {
  if (stream_hover.peek()) stream_hover.set(std::nullopt);
}

}  // namespace kestrune::state
