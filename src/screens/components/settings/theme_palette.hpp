#pragma once
// The palette a custom theme editor edits, reached through one reference
// whether it is a custom palette or a saved theme's, and the edits its
// controls make: colours set by hand (and pinned), colours released to the
// generator again, and changes of the generator's seed. Each edit is one write
// of the one signal the reference names; none selects a theme or saves a file
// (the program's preferences effect saves).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/theme.hpp"
#include "state/field.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

class PaletteRef {
 public:
  // `custom_theme` or `custom_fancy_theme`.
  [[nodiscard]] static PaletteRef custom(state::Pref<models::CustomTheme> palette);
  // The palette of the first saved theme with `id`.
  [[nodiscard]] static PaletteRef saved(state::Pref<std::vector<models::SavedTheme>> themes,
                                        std::uint64_t id);
  // What an editor with these properties edits: the saved theme when an id is
  // given, else the Fancy or the Basic custom palette.
  [[nodiscard]] static PaletteRef of_editor(const state::AppState& state, bool fancy,
                                            std::optional<std::uint64_t> saved_id);

  // A copy of the palette (the default palette for a saved theme that is
  // gone); a tracked read, so a rendering component follows it.
  [[nodiscard]] models::CustomTheme get() const;
  // Applies `edit` to the palette in one write of its signal; for a saved
  // theme that is gone nothing is written.
  void update(const std::function<void(models::CustomTheme&)>& edit) const;

  bool operator==(const PaletteRef&) const = default;

 private:
  struct Custom {
    state::Pref<models::CustomTheme> palette;
    bool operator==(const Custom&) const = default;
  };
  struct Saved {
    state::Pref<std::vector<models::SavedTheme>> themes;
    std::uint64_t id = 0;
    bool operator==(const Saved&) const = default;
  };
  explicit PaletteRef(std::variant<Custom, Saved> target) : target_(std::move(target)) {}

  std::variant<Custom, Saved> target_;
};

// One change of a seed control.
namespace seed_change {
struct Accent {
  std::string text;  // as the swatch or the hex field gave it
};
struct TintHue {
  float degrees = 0;
};
struct TintMatchesAccent {
  bool on = false;
  float accent_hue = 0;  // the editor's accent hue when it rendered the switch
};
struct Tint {
  float value = 0;
};
struct Brightness {
  float value = 0;
};
struct Contrast {
  float value = 0;
};
}  // namespace seed_change
using SeedChange = std::variant<seed_change::Accent, seed_change::TintHue, seed_change::TintMatchesAccent,
                                seed_change::Tint, seed_change::Brightness, seed_change::Contrast>;

// A colour set by hand: stored as given and pinned (a palette without seed
// gets one inferred first, with nothing else pinned).
void set_palette_color(const PaletteRef& palette, std::string_view key, std::string text, bool fancy);
// A colour released to the generator; the palette is regenerated.
void unpin_palette_color(const PaletteRef& palette, std::string_view key, bool fancy);
// Changes the seed (inferred from the colours when the palette has none, in
// which case every key is released) and regenerates the unpinned colours.
void edit_seed(const PaletteRef& palette, const SeedChange& change, bool fancy);

// A range input's value text as a finite 32-bit number; nothing for text that
// is no number, and for "nan" or "inf", which no slider sends.
[[nodiscard]] std::optional<float> parse_slider_number(std::string_view text);

// A palette colour fit for a style attribute: "#" and three or six hex digits
// as stored, anything else the default palette's colour for that key.
[[nodiscard]] std::string swatch_color(const models::CustomTheme& palette, std::string_view key);
// "#" followed by exactly three or six hex digits.
[[nodiscard]] bool is_short_or_long_hex(std::string_view text);

}  // namespace kestrune::components::settings
