#pragma once
// The icon of a shareable source or of an application playing sound: its
// image, or the first letter of its name when it has none.

#include <optional>
#include <string>

#include "ui/element.hpp"

namespace kestrune::components::screenshare {

struct SourceIconProps {
  std::optional<std::string> icon;  // an image URL (already checked, image_url.hpp)
  std::string name;
  bool large = false;  // the 36 px variant inside a snapshot box
  bool operator==(const SourceIconProps&) const = default;
};

[[nodiscard]] ui::Element SourceIcon(const SourceIconProps& props);

// The fallback's letter: the upper-case form of the name's first character, "?" for no name.
[[nodiscard]] std::string icon_letter(const std::string& name);

}  // namespace kestrune::components::screenshare
