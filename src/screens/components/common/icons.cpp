/*
 * Draws icons as inline SVG, with path data looked up by name. The first lookup parses the asset
 * into a map kept for the rest of the process, and later ones only search it.
 */
#include "components/common/icons.hpp"

#include <map>

#include "base/assets.hpp"
#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

namespace {

// The generated table: one line per icon, its name, a tab and its outline as path data.
const std::map<std::string, std::string, std::less<>>& table() {
  // Runs once; if the asset is not found, the map stays empty and so does each icon's path.
  static const auto icons = [] {
    std::map<std::string, std::string, std::less<>> out;
    const auto asset = base::assets::find("icons/lucide.tsv");
    if (!asset) return out;
    const std::string_view text = asset->text();
    std::size_t at = 0;
    while (at < text.size()) {
      // Without a final newline `find` gives npos; the minimum turns that into the text's end, so
      // the last line is kept and the loop then stops.
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, end - at);
      // A line without a tab is skipped, and the first of two equal names wins.
      if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos)
        out.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
      at = end + 1;
    }
    return out;
  }();
  return icons;
}

}  // namespace

ui::Element line_icon(std::string_view name, int size, const std::string& css_class) {
  const std::string px = std::to_string(size);
  const auto it = table().find(name);
  return svg({cls(css_class), attr("width", px), attr("height", px), attr("viewBox", "0 0 24 24"),
              attr("fill", "none"), attr("stroke", "currentColor"), attr("stroke-width", "2"),
              attr("stroke-linecap", "round"), attr("stroke-linejoin", "round"), attr("aria-hidden", "true"),
              attr("data-icon", std::string(name))},
             el("path", {attr("d", it != table().end() ? it->second : std::string())}));
}

}  // namespace kestrune::components::common
