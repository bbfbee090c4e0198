/*
 * Draws the window's resize handles and runs the drag that changes the channel column's width. A
 * press on the width handle stores the pointer's x and the committed width, which puts a capture
 * layer over the window. Moves on that layer write only the live width; releasing or leaving
 * commits it and removes the layer.
 */
#include "components/rail/resize_handles.hpp"

#include <algorithm>

#include "components/common/overlay_backdrop.hpp"
#include "components/common/window_controls.hpp"
#include "components/rail/double_press.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;
using common::Edge;

ui::Element ResizeHandles() {
  const auto w = ui::try_use_context<common::WindowControls>().value_or(common::WindowControls{});
  auto handle = [&](const char* name, Edge edge) {
    return div({cls(std::string("resize-handle resize-") + name),
                on_mousedown([resize = w.begin_resize, edge](ui::Event& e) {
                  // Keeps the press from starting a text selection.
                  e.prevent_default();
                  if (resize) resize(edge);
                })});
  };
  // Corners come last: where they overlap the edges they win.
  return fragment(handle("n", Edge::north), handle("s", Edge::south), handle("e", Edge::east),
                  handle("w", Edge::west), handle("ne", Edge::north_east), handle("nw", Edge::north_west),
                  handle("se", Edge::south_east), handle("sw", Edge::south_west));
}

ui::Element ChannelWidthHandle(const ChannelWidthHandleProps& p) {
  auto drag = ui::use_signal(std::optional<std::pair<double, float>>{});
  auto last_press = ui::use_signal(std::optional<rt::Instant>{});
  const auto dragging = drag.get();
  return fragment(
      div({cls("panel-resize-gutter")},
          div({cls("panel-resize-handle"), on_mousedown([s = p.state, drag, last_press](ui::Event& e) {
                 e.prevent_default();
                 // The second press of a pair resets the width to its minimum and returns before a
                 // drag is set. The first press did open a drag, but without a move it saved
                 // nothing.
                 if (double_press(last_press)) {
                   state::set_pref(s->prefs.channel_width, state::PrefsState::channel_width_bounds.min);
                   return;
                 }
                 drag.set(std::pair{e.client_x(), s->prefs.channel_width.peek()});
               })})),
      ui::when(dragging.has_value(), [&] {
        return ui::component(ChannelWidthDrag,
                             ChannelWidthDragProps{dragging->first, dragging->second, p.drag, drag, p.state});
      }));
}

ui::Element ChannelWidthDrag(const ChannelWidthDragProps& p) {
  // The docked video windows would hide the pointer's path across the window.
  common::use_video_suppression_if(p.state, true);
  auto end = [s = p.state, live = p.live_width, drag = p.drag](ui::Event&) {
    // Read before it is cleared. It is empty when the pointer never moved, and then the stored
    // width stays untouched.
    const auto reached = live.peek();
    live.set(std::nullopt);
    if (reached) state::set_pref(s->prefs.channel_width, *reached);
    drag.set(std::nullopt);
  };
  return div({cls("panel-resize-capture"),
              on_mousemove([x0 = p.start_x, w0 = p.start_width, live = p.live_width](ui::Event& e) {
                // Measured from the press, not from the last move: pressed at x 300 with width
                // 240, the pointer at 350 gives 290. After overshooting a bound, the edge
                // therefore meets the pointer again on the way back.
                const float width = w0 + static_cast<float>(e.client_x() - x0);
                live.set(state::PrefsState::channel_width_bounds.clamp(width));
              }),
              on_mouseup(end), on_mouseleave(end)});
}

}  // namespace kestrune::components::rail
