/*
 * Turns an icon name into an inline SVG element. The icon function builds the 24-unit frame and
 * takes the outline from path_of, a plain chain of string comparisons. A name that the chain does
 * not know gives an empty path, so the element keeps its size but draws nothing.
 */
#include "components/chat/icons.hpp"

#include "ui/html.hpp"

namespace kestrune::components::chat {

using namespace ui::html;

namespace {

const char* path_of(const std::string& name) {
  if (name == "reply") return "M9 14 4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11";
  if (name == "pin") return "M12 17v5M9 3h6l-1 7 4 4H6l4-4z";
  if (name == "pin-off") return "M12 17v5M9 3h6l-1 7 4 4H6l4-4zM3 3l18 18";
  if (name == "pen") return "M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z";
  if (name == "trash") return "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6";
  if (name == "x") return "M18 6 6 18M6 6l12 12";
  if (name == "send") return "M22 2 11 13M22 2l-7 20-4-9-9-4z";
  // The eyes are strokes 0.01 units long: the round line caps set in icon swell them into dots two
  // units wide.
  if (name == "smile-plus") return "M11 3a8 8 0 1 0 8 8M8 14a4 4 0 0 0 6 0M9 9h.01M13 9h.01M19 2v6M16 5h6";
  if (name == "chevron-down") return "m6 9 6 6 6-6";
  if (name == "scissors") return "M6 3a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM6 15a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM20 4 8.1 15.9M14.5 14.5 20 20M8.1 8.1 12 12";
  if (name == "copy") return "M9 9h11v11H9zM5 15H4V4h11v1";
  if (name == "clipboard-paste") return "M9 4h6v3H9zM15 5h3v15H6V5h3M12 11v6m-3-3 3 3 3-3";
  if (name == "text-select") return "M5 3h2M17 3h2M3 5v2M21 5v2M3 17v2M21 17v2M5 21h2M17 21h2M9 8h6M12 8v8";
  if (name == "maximize") return "M15 3h6v6M9 21H3v-6M21 3l-7 7M3 21l7-7";
  if (name == "download") return "M12 3v12m-5-5 5 5 5-5M5 21h14";
  if (name == "paperclip") return "m21 11-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7";
  return "";
}

}  // namespace

ui::Element icon(const std::string& name, int size) {
  const std::string px = std::to_string(size);
  // The viewBox does the scaling: at size 12 a unit is half a pixel, so the stroke of 2 comes out
  // one pixel wide. With no fill and a currentColor stroke, the outline follows the CSS text
  // colour.
  return svg({attr("width", px), attr("height", px), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
              attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
              attr("stroke-linejoin", "round"), attr("aria-hidden", "true"), attr("data-icon", name)},
             el("path", {attr("d", path_of(name))}));
}

}  // namespace kestrune::components::chat
