/*
 * Draws a named line icon as inline SVG. path_of() turns the name into path data and icon() wraps
 * it in stroke settings shared by all shapes, so a new icon needs one more line in path_of(),
 * drawn as strokes within 24 by 24 units.
 */
#include "components/channels/icons.hpp"

#include <string>

#include "ui/html.hpp"

namespace kestrune::components::channels {

namespace {

// Names match exactly, case included. The views point at string literals, so they stay valid for
// the whole run. An unknown name gives empty path data.
std::string_view path_of(std::string_view name) {
  if (name == "chevron-down") return "m6 9 6 6 6-6";
  if (name == "chevron-right") return "m9 6 6 6-6 6";
  if (name == "plus") return "M12 5v14M5 12h14";
  if (name == "hash") return "M4 9h16M4 15h16M10 3 8 21M16 3l-2 18";
  if (name == "speaker") return "M11 5 6 9H2v6h4l5 4zM15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14";
  if (name == "video") return "m22 8-6 4 6 4zM2 6h14v12H2z";
  if (name == "lock") return "M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4";
  if (name == "bell-off") return "M13.7 21a2 2 0 0 1-3.4 0M18 8a6 6 0 0 0-9.3-5M6 8c0 7-3 9-3 9h14M2 2l20 20";
  if (name == "eye") return "M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z";
  if (name == "headphones") return "M3 18v-6a9 9 0 0 1 18 0v6M3 18a2 2 0 0 0 2 2h1v-6H3zM21 18a2 2 0 0 1-2 2h-1v-6h3z";
  if (name == "speaker-off") return "M11 5 6 9H2v6h4l5 4zM22 9l-6 6M16 9l6 6";
  if (name == "mic-off") return "M2 2l20 20M9 9v3a3 3 0 0 0 5.1 2.1M15 9.3V4a3 3 0 0 0-5.9-.6M19 10v2a7 7 0 0 1-.9 3.4M5 10v2a7 7 0 0 0 12 5M12 19v3";
  if (name == "pen") return "M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z";
  if (name == "trash") return "M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6";
  if (name == "folder-plus") return "M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2zM12 11v6M9 14h6";
  if (name == "check") return "M20 6 9 17l-5-5";
  if (name == "bell") return "M18 8a6 6 0 0 0-12 0c0 7-3 9-3 9h18s-3-2-3-9M13.7 21a2 2 0 0 1-3.4 0";
  return "";
}

}  // namespace

ui::Element icon(std::string_view name, int size) {
  using namespace ui::html;
  const auto px = std::to_string(size);
  // Only width and height follow `size`; the viewBox stays at 24 units, so everything scales
  // together: at 12 pixels a stroke of 2 units is 1 pixel wide. The icon is hidden from assistive
  // tools, so a button holding nothing else needs a label of its own. `data-icon` carries the
  // requested name even when it is unknown.
  return svg({attr("width", px), attr("height", px), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
              attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
              attr("stroke-linejoin", "round"), attr("aria-hidden", "true"), attr("data-icon", std::string(name))},
             el("path", {attr("d", std::string(path_of(name)))}));
}

}  // namespace kestrune::components::channels
