/*
 * Routes reads and edits of a palette through `PaletteRef`, a variant naming either a custom
 * palette's preference or the saved themes' list plus an id. The free functions wrap one change
 * each in a lambda and hand it to `PaletteRef::update`, which picks the signal and writes it. Seed
 * edits also regenerate the palette before that write ends. The remaining helpers check slider
 * text and colours.
 */
#include "components/settings/theme_palette.hpp"

#include <charconv>
#include <cmath>

#include "base/overloaded.hpp"
#include "models/theme_gen.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::settings {

namespace {

// The pointer goes into the vector passed in, so it lasts only until that vector is resized or
// destroyed; null when no theme has the id.
[[nodiscard]] models::SavedTheme* find_saved(std::vector<models::SavedTheme>& themes, std::uint64_t id) {
  for (models::SavedTheme& theme : themes)
    if (theme.id == id) return &theme;
  return nullptr;
}

}  // namespace

PaletteRef PaletteRef::custom(state::Pref<models::CustomTheme> palette) {
  return PaletteRef(Custom{palette});
}

PaletteRef PaletteRef::saved(state::Pref<std::vector<models::SavedTheme>> themes, std::uint64_t id) {
  return PaletteRef(Saved{themes, id});
}

PaletteRef PaletteRef::of_editor(const state::AppState& state, bool fancy,
                                 std::optional<std::uint64_t> saved_id) {
  if (saved_id) return saved(state->prefs.saved_themes, *saved_id);
  return custom(fancy ? state->prefs.custom_fancy_theme : state->prefs.custom_theme);
}

models::CustomTheme PaletteRef::get() const {
  if (const auto* custom = std::get_if<Custom>(&target_)) return custom->palette.get();
  const auto& saved = std::get<Saved>(target_);
  // Takes the first match, as `find_saved` does, so reads and edits agree on one theme even if two
  // share an id.
  for (const models::SavedTheme& theme : saved.themes.read())
    if (theme.id == saved.id) return theme.palette;
  return models::CustomTheme{};
}

void PaletteRef::update(const std::function<void(models::CustomTheme&)>& edit) const {
  if (const auto* custom = std::get_if<Custom>(&target_)) {
    state::edit_pref(custom->palette, edit);
    return;
  }
  const auto& saved = std::get<Saved>(target_);
  // Looked up before the write, so an edit of a deleted theme tells nobody.
  auto themes = saved.themes.peek();
  if (!find_saved(themes, saved.id)) return;
  // Searched again inside the vector being written: the pointer found above belongs to the local
  // copy, and an edit through it would be lost. The dereference relies on the check just made.
  state::edit_pref(saved.themes,
                   [&](std::vector<models::SavedTheme>& all) { edit(find_saved(all, saved.id)->palette); });
}

void set_palette_color(const PaletteRef& palette, std::string_view key, std::string text, bool fancy) {
  // `text` is moved out by the lambda, which is therefore good for one run only.
  palette.update([&](models::CustomTheme& theme) { theme.set_color(key, std::move(text), fancy); });
}

void unpin_palette_color(const PaletteRef& palette, std::string_view key, bool fancy) {
  palette.update([&](models::CustomTheme& theme) { theme.unpin(key, fancy); });
}

void edit_seed(const PaletteRef& palette, const SeedChange& change, bool fancy) {
  palette.update([&](models::CustomTheme& theme) {
    const bool had_seed = theme.seed.has_value();
    // Starting from the inferred seed means that a first move of one control changes that figure
    // and keeps the others close to the present colours.
    models::ThemeSeed seed = had_seed ? *theme.seed : models::theme_gen::infer_seed(theme, fancy);
    std::visit(Overloaded{
                   [&](const seed_change::Accent& c) { seed.accent = c.text; },
                   [&](const seed_change::TintHue& c) { seed.tint_hue = c.degrees; },
                   [&](const seed_change::TintMatchesAccent& c) {
                     // No hue stands for "same as the accent". Switching off with an accent hue of
                     // 210 stores 210, so the tint starts from the hue it was following.
                     seed.tint_hue = c.on ? std::nullopt : std::optional<float>(c.accent_hue);
                   },
                   [&](const seed_change::Tint& c) { seed.tint = c.value; },
                   [&](const seed_change::Brightness& c) { seed.brightness = c.value; },
                   [&](const seed_change::Contrast& c) { seed.contrast = c.value; },
               },
               change);
    // The colours were a fixed palette until now: all of them follow the seed from here.
    if (!had_seed) theme.pinned.clear();
    theme.seed = std::move(seed);
    // Takes no seed as an argument, so the new seed and the cleared pins have to be in the palette
    // before this call.
    theme.regenerate(fancy);
  });
}

// The whole text must be the number: "0.5" is accepted, while "0.5px", " 1" and an empty text are
// refused, as is "1e99", which is out of a float's range. `from_chars` ignores the locale, so the
// decimal sign is a point everywhere.
std::optional<float> parse_slider_number(std::string_view text) {
  float v = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The lengths include the "#": "#fff" has 4 characters and "#ffffff" 7, while "#ffff" has 5 and is
// refused.
bool is_short_or_long_hex(std::string_view text) {
  if (!text.starts_with('#') || (text.size() != 4 && text.size() != 7)) return false;
  for (char c : text.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A stored "red" gives way to the default palette's colour for the key; black is left for a key
// that the default palette doesn't have either.
std::string swatch_color(const models::CustomTheme& palette, std::string_view key) {
  static const models::CustomTheme defaults;
  const std::string* colour = palette.field(key);
  if (colour && is_short_or_long_hex(*colour)) return *colour;
  const std::string* fallback = defaults.field(key);
  return fallback ? *fallback : std::string("#000000");
}

}  // namespace kestrune::components::settings
