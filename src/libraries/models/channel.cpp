/*
 * Tests a role colour by length, leading '#' and digits, and replaces one that fails as a whole.
 */
#include "models/channel.hpp"

namespace kestrune::models {

std::string safe_color(std::string color) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // The size goes first, so color[0] is never read from an empty string.
  bool ok = (color.size() == 4 || color.size() == 7) && color[0] == '#';
  for (std::size_t i = 1; ok && i < color.size(); ++i) ok = hex(color[i]);
  if (ok) return color;
  return "#99aab5";
}

}  // namespace kestrune::models
