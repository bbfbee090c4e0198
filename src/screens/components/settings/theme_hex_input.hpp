#pragma once
// The hex text field beside each colour of the custom theme editor. What the
// user types stays in the field as the user typed it; the owner hears only
// colours, as "#" and six lower-case hex digits, and the field shows the
// owner's stored colour again once the edit ends.

#include <optional>
#include <string>
#include <string_view>

#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// "#rrggbb" in lower case for a text of three or six hex digits after any
// number of leading "#" (white space around it allowed; "abc" is "#aabbcc");
// nothing for any other text.
[[nodiscard]] std::optional<std::string> normalize_hex(std::string_view text);

struct HexColorInputProps {
  std::string value;                    // the owner's stored colour, shown while not editing
  ui::Callback<std::string> on_commit;  // a normalised colour the user entered
  bool operator==(const HexColorInputProps&) const = default;
};

// A full six-digit colour is reported as it is typed; Enter or leaving the
// field reports what normalises (so "#abc" too) and ends the edit.
[[nodiscard]] ui::Element HexColorInput(const HexColorInputProps& props);

}  // namespace kestrune::components::settings
