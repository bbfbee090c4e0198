/*
 * Sets, clears and reveals the stream hover card, peeking first where a write may be needless.
 */
#include "state/overlays_state.hpp"

namespace kestrune::state {

void OverlayState::show_stream_hover(StreamHover hover) const { stream_hover.set(std::move(hover)); }

void OverlayState::hide_stream_hover() const {
  if (stream_hover.peek()) stream_hover.set(std::nullopt);
}

void OverlayState::reveal_stream_hover(const std::string& user_id) const {
  // A late reveal for another member's row changes nothing.
  const auto& now = stream_hover.peek();
  if (now && now->user_id == user_id && !now->shown) stream_hover.update([](auto& h) { h->shown = true; });
}

}  // namespace kestrune::state
