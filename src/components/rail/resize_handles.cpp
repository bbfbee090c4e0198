/*
 * Draws the window's eight resize handles and an inert strip for the channel column. A press on a
 * handle hands its edge to begin_resize from the WindowControls context, so no sizes are computed
 * here.
 */
#include "components/rail/resize_handles.hpp"

#include "components/common/window_controls.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;
using common::Edge;

ui::Element ResizeHandles() {
  const auto w = ui::try_use_context<common::WindowControls>().value_or(common::WindowControls{});
  // The name only picks the CSS class; the edge is what begin_resize gets. Just button 0 counts,
  // and with an empty begin_resize a press does nothing.
  auto handle = [&](const char* name, Edge edge) {
    return div({cls(std::string("resize-handle resize-") + name), on_mousedown([resize = w.begin_resize, edge](ui::Event& e) {
                  if (e.button() == 0 && resize) resize(edge);
                })});
  };
  return fragment(handle("n", Edge::north), handle("s", Edge::south), handle("e", Edge::east), handle("w", Edge::west),
                  handle("ne", Edge::north_east), handle("nw", Edge::north_west), handle("se", Edge::south_east),
                  handle("sw", Edge::south_west));
}

ui::Element ChannelWidthHandle(const ChannelWidthHandleProps&) {
  // Dragging the column comes with the window chrome; the strip is in place.
  return div({cls("panel-resize-gutter")}, div({cls("panel-resize-handle")}));
}

}  // namespace kestrune::components::rail
