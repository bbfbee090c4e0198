#pragma once
// The custom theme editor under the theme picker: the generator's seed
// (accent, tint hue, tint, brightness, contrast) at the top, every other
// colour by hand in "Fine-tune", and the buttons that reset, export, import,
// save as a new theme and, for a saved theme, name and delete it. Every
// control writes the edited palette's signal at once; there is no Apply.

#include <chrono>
#include <cstdint>
#include <optional>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct CustomThemeEditorProps {
  state::AppState state;
  bool fancy = false;                     // a Fancy palette: a glow, no hover or active backgrounds
  std::optional<std::uint64_t> saved_id;  // the saved theme edited; none for a custom palette
  bool operator==(const CustomThemeEditorProps&) const = default;
};

// A Delete click arms the button for this long; a second click within it deletes.
inline constexpr auto kDeleteArmTime = std::chrono::seconds(4);

[[nodiscard]] ui::Element CustomThemeEditor(const CustomThemeEditorProps& props);

}  // namespace kestrune::components::settings
