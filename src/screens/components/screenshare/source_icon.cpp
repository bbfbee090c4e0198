/*
 * Draws a source's image when it has one, otherwise a tile with the letter from icon_letter.
 */
#include "components/screenshare/source_icon.hpp"

#include "components/common/initial.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

std::string icon_letter(const std::string& name) {
  std::string letter = common::upper_initial(name);
  return letter.empty() ? std::string("?") : letter;
}

ui::Element SourceIcon(const SourceIconProps& p) {
  const std::string classes = p.large ? "screenshare-source-icon large" : "screenshare-source-icon";
  // The empty alt text marks the image as decoration, so screen readers skip it.
  if (p.icon) return img({cls(classes), src(*p.icon), alt("")});
  return div({cls(classes + " screenshare-source-icon-fallback")}, icon_letter(p.name));
}

}  // namespace kestrune::components::screenshare
