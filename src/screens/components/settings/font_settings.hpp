#pragma once
// The font section of the General tab's "Display" group: the app and chat
// font pickers (built-in, added and installed families), the added font
// files with their remove buttons, and the "Add font file…" flow.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// The families built into the program, in the order the pickers offer them.
inline constexpr std::string_view kBuiltinFamilies[] = {"Kestrune Brush", "Kestrune Brush Text", "Geist"};

// Renders its rows straight into the parent group (no element of its own).
[[nodiscard]] ui::Element FontSettings(const state::AppState& state);

}  // namespace kestrune::components::settings
