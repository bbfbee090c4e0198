/*
 * Builds line icons from two sources: a built-in chain of path outlines, and a table of ready SVG
 * markup read from an asset. The function line_icon first builds the frame around the built-in
 * path. Only if that path is empty does it look in the table and replace the frame's content with
 * the markup found there. A name in neither source leaves an empty path, which draws nothing but
 * still takes up its space.
 */
#include "components/common/icons.hpp"

#include <map>

#include "base/assets.hpp"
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
  if (name == "squares") return "M8 8h12v12H8zM4 16V4h12";
  if (name == "plus") return "M12 5v14M5 12h14";
  if (name == "folder-down") return "M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1zM12 10v6m-3-3 3 3 3-3";
  if (name == "speaker") return "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6M19 6a8 8 0 0 1 0 12";
  if (name == "phone") return "M8 3h8a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H8a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zM11 18h2";
  if (name == "panel-open") return "M4 4h16v16H4zM15 4v16M11 9l-3 3 3 3";
  if (name == "panel-close") return "M4 4h16v16H4zM15 4v16M8 9l3 3-3 3";
  if (name == "message") return "M4 4h16v12H8l-4 4z";
  if (name == "file-up") return "M6 3h8l4 4v14H6zM14 3v4h4M12 18v-7m-3 3 3-3 3 3";
  if (name == "mic") return "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM5 11a7 7 0 0 0 14 0M12 18v3";
  if (name == "mic-off") return "M12 3a3 3 0 0 1 3 3v6a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM5 11a7 7 0 0 0 14 0M12 18v3M4 4l16 16";
  if (name == "headphones") return "M4 15v-3a8 8 0 0 1 16 0v3M4 15h3v5H4zM17 15h3v5h-3z";
  if (name == "speaker-off") return "M4 9h4l5-4v14l-5-4H4zM16 9l5 6M21 9l-5 6";
  if (name == "cog") return "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1";
  if (name == "smile-plus") return "M11 3a8 8 0 1 0 8 8M8 14a4 4 0 0 0 6 0M9 9h.01M13 9h.01M19 2v6M16 5h6";
  if (name == "sun") return "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.5 1.5M17.5 17.5 19 19M5 19l1.5-1.5M17.5 6.5 19 5";
  if (name == "moon") return "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z";
  if (name == "log-out") return "M14 4h5v16h-5M10 8l-4 4 4 4M6 12h10";
  if (name == "trash") return "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13";
  if (name == "tree") return "M4 5h6M8 12h12M8 19h12M6 5v14M6 12h2M6 19h2M14 5h6";
  // The empty string also tells line_icon to try the table.
  return "";
}

// The icons generated from the Lucide set (assets/icons/lucide.tsv): name -> SVG elements.
const std::map<std::string, std::string, std::less<>>& lucide() {
  // A function-local static is initialised once, even when several threads arrive together, so the
  // asset is parsed at the first name the built-in chain lacks and the map is only read from then
  // on.
  static const auto icons = [] {
    std::map<std::string, std::string, std::less<>> out;
    const auto asset = base::assets::find("icons/lucide.tsv");
    // The empty map is kept too: a missing asset is not looked for again while the program runs.
    if (!asset) return out;
    const std::string_view text = asset->text();
    std::size_t at = 0;
    while (at < text.size()) {
      // A last line without a newline gives npos, which min turns into the text's length; at then
      // moves past the end and the loop stops.
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, end - at);
      // Lines without a tab are skipped. If a name occurs twice, emplace keeps the first.
      if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos)
        out.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
      at = end + 1;
    }
    return out;
  }();
  return icons;
}

}  // namespace

ui::Element line_icon(const std::string& name, int size, const std::string& css_class) {
  const std::string px = std::to_string(size);
  ui::Element icon = svg({cls(css_class), attr("width", px), attr("height", px), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
              attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
              attr("stroke-linejoin", "round"), attr("aria-hidden", "true")},
             el("path", {attr("d", path_of(name))}));
  // A built-in outline wins over a table entry of the same name. For "search" path_of returns the
  // empty string, so the table is asked.
  if (*path_of(name) == '\0') {
    if (auto it = lucide().find(name); it != lucide().end()) {
      // The placeholder path has to go, because the content now comes from the markup string.
      icon.children.clear();
      icon.has_inner_html = true;
      icon.inner_html = it->second;  // our own generated markup
    }
  }
  return icon;
}

}  // namespace kestrune::components::common
