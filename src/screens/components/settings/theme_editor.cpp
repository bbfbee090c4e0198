/*
 * Builds the editor from one palette record: the render reads it and works out what every control
 * shows, and the handlers write back through the palette reference, which leads to the next
 * render. The controls at the top change the seed, while the fine-tune rows set single colours.
 * The component's own signals hold only the armed delete, the busy flag of the file actions and
 * the last import error.
 */
#include "components/settings/theme_editor.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/slider.hpp"
#include "components/common/switch.hpp"
#include "components/settings/settings_widgets.hpp"
#include "components/settings/theme_actions.hpp"
#include "components/settings/theme_file.hpp"
#include "components/settings/theme_hex_input.hpp"
#include "components/settings/theme_palette.hpp"
#include "models/theme_gen.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using common::line_icon;

// The colours set one by one, in the order shown; a Fancy palette shows the
// glow and no hover or active backgrounds.
enum class Shown { always, fancy_only, basic_only };
// `key` must be a field `CustomTheme` knows, because `colour_row` dereferences the lookup
// directly. Both texts must live as long as the program, since handlers keep the view and not a
// copy of its characters.
struct ColourRow {
  std::string_view key;
  std::string_view label;
  Shown shown;
};
// The plain accent has no row here: it is part of the seed and is set by the Accent row at the
// top.
constexpr ColourRow kColourRows[] = {
    {"bg_primary", "Background (primary)", Shown::always},
    {"bg_secondary", "Background (secondary)", Shown::always},
    {"bg_tertiary", "Background (tertiary)", Shown::always},
    {"glow", "Glow", Shown::fancy_only},
    {"bg_hover", "Background (hover)", Shown::basic_only},
    {"bg_active", "Background (active)", Shown::basic_only},
    {"accent_hover", "Accent (hover)", Shown::always},
    {"text_primary", "Text (primary)", Shown::always},
    {"text_muted", "Text (muted)", Shown::always},
    {"text_dim", "Text (dim)", Shown::always},
    {"green", "Success", Shown::always},
    {"red", "Danger", Shown::always},
};
// Also the size of the callback array in `CustomThemeEditor`, where a row and its callback share
// one index.
constexpr std::size_t kRowCount = std::size(kColourRows);

// The hue of an accent that is no six-digit colour.
constexpr float kFallbackHue = 274.0f;

// The tint slider's own track: the hue each knob position picks, every 30
// degrees at one lightness and chroma. The same for every palette.
const std::string& hue_track() {
  // Built on the first call and kept: 13 stops joined by commas, ready to go inside a CSS
  // gradient. The stops at 0 and 360 are the same hue, so the track ends where it began.
  static const std::string track = [] {
    std::string out;
    for (int h = 0; h <= 360; h += 30) {
      if (!out.empty()) out += ", ";
      out += models::theme_gen::oklch_to_hex(0.7f, 0.13f, static_cast<float>(h));
    }
    return out;
  }();
  return track;
}

// Halves away from zero, saturating; not-a-number gives 0.
[[nodiscard]] std::int32_t round_to_int(float value) {
  // The limits are tested before the cast because converting a number outside the integer's range
  // is undefined. The work is done in double since a float can't hold 2147483647 exactly. 2.5
  // gives 3 and -2.5 gives -3.
  const double r = std::round(static_cast<double>(value));
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// A seed figure's slider: 0 to 100, its value also the shown percentage.
struct SeedSlider {
  // `percent` is what goes out to the control; `change` takes the fraction that comes back from it
  // and names the seed figure it belongs to. That is all that differs between the sliders, so they
  // share one row builder.
  std::string_view label;
  std::int32_t percent;
  std::function<SeedChange(float)> change;
};

// The handler takes its own copy of `slider.change`: the `SeedSlider` is gone when the render
// returns, and the handler runs later.
ui::Element seed_slider_row(const SeedSlider& slider, const PaletteRef& palette, bool fancy) {
  const std::string pct = std::to_string(slider.percent);
  return div({cls("settings-row")}, label({cls("settings-label")}, std::string(slider.label)),
             div({cls("volume-row")},
                 input({type("range"), attr("min", "0"), attr("max", "100"), attr("step", "1"), value(pct),
                        style(common::slider::fill_style(static_cast<float>(slider.percent), 0, 100)),
                        on_input([palette, fancy, change = slider.change](ui::Event& e) {
                          float fraction = 0;
                          // Text that doesn't parse leaves the palette as it was.
                          if (!common::slider::parse_volume_input(e.value(), fraction)) return;
                          edit_seed(palette, change(fraction), fancy);
                        })}),
                 span({cls("volume-value")}, pct + "%")));
}

// The swatch and the hex field both end in `set_palette_color`, the hex field by way of `commit`.
// That callback is passed in instead of made here, because this function runs only for the rows
// shown and a hook inside it would come and go with `fancy`.
ui::Element colour_row(const ColourRow& row, const models::CustomTheme& theme, const PaletteRef& palette,
                       bool fancy, const ui::Callback<std::string>& commit) {
  const std::string colour = *theme.field(row.key);
  // Only a colour listed in `pinned` gets the button that hands it back to the seed controls.
  const bool pinned = theme.pinned.contains(std::string(row.key));
  return div({cls("settings-row custom-color-row")}, label({cls("settings-label")}, std::string(row.label)),
             div({cls("custom-color-input-wrap")},
                 ui::when(pinned,
                          [&] {
                            return button({cls("icon-btn custom-color-unpin"),
                                           title("Edited by hand. Click to follow the controls above again"),
                                           on_click([palette, fancy, key = row.key](ui::Event&) {
                                             unpin_palette_color(palette, key, fancy);
                                           })},
                                          line_icon("rotate-ccw", 13));
                          }),
                 input({cls("custom-color-swatch"), type("color"), value(colour),
                        on_input([palette, fancy, key = row.key](ui::Event& e) {
                          set_palette_color(palette, key, e.value(), fancy);
                        })}),
                 ui::component(HexColorInput, HexColorInputProps{colour, commit})));
}

ui::Element action_button(std::string_view icon, std::string text, ui::html::Prop click) {
  return button({cls("ghost-btn"), std::move(click)}, line_icon(icon, 14), std::move(text));
}

}  // namespace

// The order in the body matters: handles first, then hooks, then the values of this render, then
// the elements from top to bottom. Handlers run after this function has returned, so they capture
// handles, ids and flags by value and none of its locals by reference.
ui::Element CustomThemeEditor(const CustomThemeEditorProps& p) {
  const state::AppState state = p.state;
  const bool fancy = p.fancy;
  const std::optional<std::uint64_t> saved_id = p.saved_id;
  const PaletteRef palette = PaletteRef::of_editor(state, fancy, saved_id);
  // These are handles to the preferences, not their values, so a handler sees the list as it is at
  // the click and not as it was at the render.
  const auto saved = state->prefs.saved_themes;
  const auto theme_id = state->prefs.theme;

  // ---- hooks, the same on every render ----
  const auto confirm_delete = ui::use_signal([] { return std::optional<std::uint64_t>{}; });
  // Shared by Import and Export: while one of them has its dialog open or its file in work, a
  // click on the other does nothing.
  const auto file_busy = ui::use_signal(false);
  const auto import_error = ui::use_signal(std::string());
  const ThemeFileDialogs dialogs = use_theme_file_dialogs();
  // The hex field makes the same seed change as the swatch beside it, so both ways of picking an
  // accent have the same effect.
  const auto commit_accent = ui::use_callback([palette, fancy](std::string text) {
    edit_seed(palette, seed_change::Accent{std::move(text)}, fancy);
  });
  // Makes a callback for every row, hidden ones too. Leaving rows out by `fancy` would change the
  // number of hooks between renders and mix up their stored state.
  std::array<ui::Callback<std::string>, kRowCount> commit_colour;
  for (std::size_t i = 0; i < kRowCount; ++i)
    commit_colour[i] = ui::use_callback([palette, fancy, key = kColourRows[i].key](std::string text) {
      set_palette_color(palette, key, std::move(text), fancy);
    });

  // ---- what this render shows ----
  const models::CustomTheme theme = palette.get();
  // A palette without a seed still needs slider positions, so they are inferred from its colours.
  // The inferred seed is only shown; the render doesn't write it back.
  const models::ThemeSeed seed = theme.seed ? *theme.seed : models::theme_gen::infer_seed(theme, fancy);
  // Stays empty for a custom palette, and for an id that is no longer in the list; the Name row is
  // then left out.
  std::optional<std::string> name;
  if (saved_id) {
    for (const models::SavedTheme& t : saved.read())
      if (t.id == *saved_id) {
        name = t.name;
        break;
      }
  }
  // The tint slider shows the tint's own hue if there is one, else the accent's. With no tint hue
  // and an accent at 264.2 degrees, the knob stands at 264 and the slider is disabled.
  const auto accent_lch = models::theme_gen::hex_to_oklch(seed.accent);
  const float accent_hue = accent_lch ? accent_lch->h : kFallbackHue;
  const float shown_hue = seed.tint_hue.value_or(accent_hue);
  // Compares ids instead of asking whether anything is armed, so a click meant for one saved theme
  // doesn't leave the button armed for another.
  const bool armed = saved_id && confirm_delete.get() == saved_id;

  // Comes after the palette read because it needs this render's `accent_hue`, which travels with
  // the change. It is still a hook, so no early return may be placed above it.
  const auto tint_matches = ui::use_callback([palette, fancy, accent_hue](bool on) {
    edit_seed(palette, seed_change::TintMatchesAccent{on, accent_hue}, fancy);
  });

  std::vector<ui::Element> top;
  if (name) {
    top.push_back(
        div({cls("settings-row")}, label({cls("settings-label")}, "Name"),
            input({cls("text-input saved-theme-name"), type("text"), attr("maxlength", "40"),
                   placeholder("Untitled"), value(*name), on_input([saved, id = *saved_id](ui::Event& e) {
                     // A late input event can name a theme deleted meanwhile; `edit_pref` is then
                     // not called at all. The text is stored as typed, blanks included, since
                     // `display_name` deals with a blank name when it is shown.
                     auto themes = saved.peek();
                     if (std::ranges::none_of(themes, [&](const auto& t) { return t.id == id; })) return;
                     state::edit_pref(saved, [&](std::vector<models::SavedTheme>& all) {
                       for (models::SavedTheme& t : all)
                         if (t.id == id) {
                           t.name = e.value();
                           break;
                         }
                     });
                   })})));
  }
  // Both inputs show the seed's accent and not the palette's "accent" colour, because the seed is
  // what they edit.
  top.push_back(div({cls("settings-row custom-color-row")}, label({cls("settings-label")}, "Accent"),
                    div({cls("custom-color-input-wrap")},
                        input({cls("custom-color-swatch"), type("color"), value(seed.accent),
                               on_input([palette, fancy](ui::Event& e) {
                                 edit_seed(palette, seed_change::Accent{e.value()}, fancy);
                               })}),
                        ui::component(HexColorInput, HexColorInputProps{seed.accent, commit_accent}))));
  top.push_back(
      div({cls("settings-row")}, label({cls("settings-label")}, "Tint color"),
          div({cls("volume-row")},
              input({cls("hue-slider"), type("range"), attr("min", "0"), attr("max", "359"),
                     attr("step", "1"), disabled(!seed.tint_hue),
                     style(fmt::format("background: linear-gradient(to right, {});", hue_track())),
                     value(std::to_string(round_to_int(shown_hue))), on_input([palette, fancy](ui::Event& e) {
                       // Unreadable text gives none and leaves the hue alone.
                       const auto degrees = parse_slider_number(e.value());
                       if (degrees) edit_seed(palette, seed_change::TintHue{*degrees}, fancy);
                     })}))));
  // A missing tint hue is the stored form of "matches the accent", so the switch is on exactly
  // when `tint_hue` is empty.
  top.push_back(label({cls("perm-row")},
                      ui::component(common::Switch, common::SwitchProps{!seed.tint_hue, false, tint_matches}),
                      span("Tint matches accent")));
  const SeedSlider sliders[] = {
      {"Tint strength", common::slider::volume_percent(seed.tint),
       [](float v) -> SeedChange { return seed_change::Tint{v}; }},
      {"Brightness", common::slider::volume_percent(seed.brightness),
       [](float v) -> SeedChange { return seed_change::Brightness{v}; }},
      {"Contrast", common::slider::volume_percent(seed.contrast),
       [](float v) -> SeedChange { return seed_change::Contrast{v}; }},
  };
  for (const SeedSlider& slider : sliders) top.push_back(seed_slider_row(slider, palette, fancy));

  std::vector<ui::Element> fine_tune;
  fine_tune.push_back(
      div({cls("settings-hint")}, "Colors you change here stay put when you move the controls above."));
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const ColourRow& row = kColourRows[i];
    // Names the one group to leave out: a Fancy palette shows 10 of the 12 rows, a Basic one 11.
    // `i` still counts the hidden rows, which keeps `commit_colour[i]` with its own row.
    if (row.shown == (fancy ? Shown::basic_only : Shown::fancy_only)) continue;
    fine_tune.push_back(colour_row(row, theme, palette, fancy, commit_colour[i]));
  }
  top.push_back(
      ui::component(Collapsible, CollapsibleProps{"Fine-tune", false, fragment(std::move(fine_tune))}));

  std::vector<ui::Element> actions;
  actions.push_back(action_button("rotate-ccw", "Reset to Default", on_click([palette, fancy](ui::Event&) {
                                    reset_to_default(palette, fancy);
                                  })));
  actions.push_back(action_button(
      "download", "Export", on_click([state, palette, fancy, name, dialogs, file_busy](ui::Event&) {
        // The palette is read at the click, so the file gets the latest edits; `untrack` keeps
        // that read from subscribing anything. `name` is none for a custom palette.
        export_theme(state, ui::untrack([&] { return palette.get(); }), name, fancy, dialogs, file_busy);
      })));
  actions.push_back(action_button(
      "upload", "Import", on_click([saved, theme_id, fancy, dialogs, file_busy, import_error](ui::Event&) {
        // The palette being edited is not overwritten: the file becomes a new saved theme. `fancy`
        // only fills in for a file that doesn't say which kind it is.
        import_theme(saved, theme_id, fancy, dialogs, file_busy, import_error);
      })));
  actions.push_back(
      action_button("plus", "Save as New Theme", on_click([palette, fancy, saved, theme_id](ui::Event&) {
                      save_as_new_theme(palette, fancy, saved, theme_id);
                    })));
  if (saved_id) {
    actions.push_back(button({cls(armed ? "danger-btn theme-delete-btn" : "ghost-btn theme-delete-btn"),
                              title(armed ? "Click again to delete this theme" : ""),
                              on_click([id = *saved_id, confirm_delete, saved, theme_id, fancy](ui::Event&) {
                                // Looks at the signal itself and not at `armed`, which is as old
                                // as the last render.
                                if (confirm_delete.peek() == id) {
                                  confirm_delete.set(std::nullopt);
                                  state::edit_pref(saved, [&](std::vector<models::SavedTheme>& all) {
                                    std::erase_if(all,
                                                  [&](const models::SavedTheme& t) { return t.id == id; });
                                  });
                                  // The selection would otherwise name the theme just removed, so
                                  // it moves to a built-in of the same kind.
                                  state::set_pref(theme_id, fancy ? "obsidian" : "ultra-dark");
                                  return;
                                }
                                confirm_delete.set(id);
                                // The signal and the id are parameters, which a coroutine copies
                                // into its own frame. As captures they would belong to the lambda
                                // object, which is destroyed when this handler returns, while the
                                // task is still asleep.
                                auto disarm = [](ui::Signal<std::optional<std::uint64_t>> armed_for,
                                                 std::uint64_t armed_id) -> rt::Task<void> {
                                  // If theme 3 is armed at 0 s and theme 5 at 2 s, the first task
                                  // wakes at 4 s, finds 5 and leaves it; the second clears it at 6
                                  // s.
                                  co_await rt::sleep(kDeleteArmTime);
                                  // Armed again for another theme meanwhile: that arming keeps its own time.
                                  if (armed_for.peek() == armed_id) armed_for.set(std::nullopt);
                                };
                                ui::spawn(disarm(confirm_delete, id));
                              })},
                             line_icon("trash", 14), armed ? "Confirm" : "Delete"));
  }
  top.push_back(div({cls("popover-actions custom-theme-actions")}, std::move(actions)));
  // Shows nothing while the text is empty; the next import clears it once a file is picked.
  top.push_back(import_error_line(import_error.get()));

  return ui::component(Collapsible, CollapsibleProps{"Custom Colors", true, fragment(std::move(top))});
}

}  // namespace kestrune::components::settings
