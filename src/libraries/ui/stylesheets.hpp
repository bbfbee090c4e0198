#pragma once
// The program's CSS: every file under assets/styles/ (one per area, such as
// assets/styles/chat.css; ui.css holds the runtime's own rules) is compiled
// into the program, and the page takes them all, in name order, before the
// first render. Hover, focus and other states belong there, not in inline styles.

#include <string_view>
#include <vector>

namespace kestrune::ui {

struct Stylesheet {
  std::string_view name;  // "styles/chat.css"
  std::string_view css;
};

[[nodiscard]] std::vector<Stylesheet> stylesheets();

}  // namespace kestrune::ui
