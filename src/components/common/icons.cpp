#include "components/common/icons.hpp"

#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

namespace {

const char* path_of(const std::string& name) {
  if (name == "infinity")
    return "M12 12c-2-2.67-4-4-6-4a4 4 0 1 0 0 8c2 0 4-1.33 6-4zm0 0c2 2.67 4 4 6 4a4 4 0 0 0 0-8c-2 0-4 1.33-6 4z";
  if (name == "x") return "M18 6 6 18M6 6l12 12";
  if (name == "minus") return "M5 12h14";
  if (name == "square") return "M5 5h14v14H5z";
  return "";
}

}  // namespace

ui::Element line_icon(const std::string& name, int size, const std::string& css_class) {
  const std::string px = std::to_string(size);
  return svg({cls(css_class), attr("width", px), attr("height", px), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
              attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
              attr("stroke-linejoin", "round"), attr("aria-hidden", "true")},
             el("path", {attr("d", path_of(name))}));
}

}  // namespace kestrune::components::common
