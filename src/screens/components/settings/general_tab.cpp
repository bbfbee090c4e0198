/*
 * Builds the General tab: zoom, fonts, chat display, auto-away and debug settings. GeneralTab
 * reads each preference, draws a control that reflects it and gives that control a handler which
 * writes the same preference back with set_pref, so the controls hold no values of their own.
 * Small helpers supply the shared layout of groups, rows, choice buttons and switches. Text from
 * the slider and the select is parsed before it is stored, and text that fails to parse leaves the
 * preference alone.
 */
#include "components/settings/general_tab.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "components/common/slider.hpp"
#include "components/common/switch.hpp"
#include "components/settings/chat_preview.hpp"
#include "components/settings/font_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;
namespace slider = common::slider;

namespace {

using state::PrefsState;

// The end steps must equal the zoom bounds exactly, so changing either bound means changing this
// table too, or the build stops.
constexpr std::array<float, 7> kZoomSteps{0.8f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f};
static_assert(kZoomSteps.front() == PrefsState::ui_zoom_bounds.min &&
                  kZoomSteps.back() == PrefsState::ui_zoom_bounds.max,
              "the zoom steps span the zoom a restore allows");
// A stored spacing that lies between two steps is still used, but leaves no button active.
constexpr std::array<std::uint32_t, 5> kSpacingSteps{0, 4, 8, 16, 24};
static_assert(std::ranges::all_of(kSpacingSteps,
                                  [](std::uint32_t s) {
                                    return PrefsState::group_spacing_bounds.contains(s);
                                  }),
              "a spacing step is never cut by the restore");
// Minutes paired with the text shown; 0 stands for switched off.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 5> kAwayOptions{
    {{0, "Disabled"}, {3, "3 minutes"}, {5, "5 minutes"}, {15, "15 minutes"}, {30, "30 minutes"}}};

// Forwards any number of children after the title, so a group can mix rows, hints, dividers and
// mounted components.
ui::Element general_group(std::string title, auto&&... children) {
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, std::move(title)),
             std::forward<decltype(children)>(children)...);
}

ui::Element general_row(std::string label_text, ui::Element control) {
  return div({cls("settings-row")}, label({cls("settings-label")}, std::move(label_text)),
             std::move(control));
}

// `active` changes only the look: clicking the active button calls `choose` again, which stores
// the same value. The wrapper hides the event, so callers can pass a handler without arguments.
ui::Element kind_choice(bool active, std::string text, std::function<void()> choose) {
  return button({cls(active ? "kind-btn active" : "kind-btn"),
                 on_click([choose = std::move(choose)](ui::Event&) { choose(); })},
                std::move(text));
}

// `onchange` is handed on as it came, since a fresh callback here would make the switch render
// each time. The signal is read here, and the switch receives a plain bool.
ui::Element pref_switch_row(ui::ReadSignal<bool> value, ui::Callback<bool> onchange, std::string text) {
  return label({cls("perm-row")},
               ui::component(common::Switch, common::SwitchProps{value.get(), false, onchange}),
               span(std::move(text)));
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_minutes(std::string_view text) {
  // from_chars does not accept a leading "+", so one is removed by hand. "+15" gives 15, while "+"
  // alone is left empty and gives none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Both tests are needed: "15m" parses as 15 but stops before the end, and 4294967296 uses all
  // its digits but overflows. A minus sign is refused because the target is unsigned.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

ui::Element GeneralTab(const state::AppState& s) {
  auto& prefs = s->prefs;
  // One callback identity per switch, so a switch renders only when its value changes.
  auto set_clock = ui::use_callback([v = prefs.clock_24h](bool on) { state::set_pref(v, on); });
  // The handlers capture the preference handle by value, so the callback kept from an earlier
  // render still writes to the right preference.
  auto set_send = ui::use_callback([v = prefs.show_send_button](bool on) { state::set_pref(v, on); });
  auto set_debug = ui::use_callback([v = prefs.debug_mode](bool on) { state::set_pref(v, on); });

  const float zoom = prefs.ui_zoom.get();
  std::vector<ui::Element> zooms;
  for (const float z : kZoomSteps) {
    // Zoom is a float, so it is matched within 0.001 instead of exactly. The steps are at least
    // 0.1 apart, so two buttons cannot both be active.
    zooms.push_back(kind_choice(std::abs(zoom - z) < 0.001f, fmt::format("{}%", slider::volume_percent(z)),
                                [v = prefs.ui_zoom, z] { state::set_pref(v, z); })
                        .with_key(fmt::format("{}", z)));
  }

  const bool compact = prefs.compact_chat.get();
  const std::uint32_t spacing = prefs.group_spacing.get();
  std::vector<ui::Element> spacings;
  for (const std::uint32_t step : kSpacingSteps)
    spacings.push_back(
        kind_choice(spacing == step, fmt::format("{}px", step), [v = prefs.group_spacing, step] {
          state::set_pref(v, step);
        }).with_key(std::to_string(step)));

  constexpr auto kScale = PrefsState::chat_scale_bounds;
  // The slider works in whole percent while the preference is a factor, so the value and both
  // bounds go through the same conversion to keep thumb, limits and fill in line.
  const std::int32_t pct = slider::volume_percent(prefs.chat_scale.get());
  const std::int32_t min_pct = slider::volume_percent(kScale.min);
  const std::int32_t max_pct = slider::volume_percent(kScale.max);
  auto scale_slider =
      div({cls("volume-row")},
          input({type("range"), attr("min", std::to_string(min_pct)), attr("max", std::to_string(max_pct)),
                 attr("step", "5"), value(std::to_string(pct)),
                 style(slider::fill_style(static_cast<float>(pct), static_cast<float>(min_pct),
                                          static_cast<float>(max_pct))),
                 on_input([v = prefs.chat_scale](ui::Event& e) {
                   float gain = 0;
                   // Text that is not a number is dropped, and the stored scale stays as it was.
                   if (!slider::parse_volume_input(e.value(), gain)) return;
                   // Percent limits may be rounded, so the factor is clamped to the exact bounds
                   // before it is stored.
                   state::set_pref(v, PrefsState::chat_scale_bounds.clamp(gain));
                 })}),
          span({cls("volume-value")}, fmt::format("{}%", pct)));

  const std::uint32_t away = s->presence.auto_away_minutes.get();
  std::vector<ui::Element> away_options;
  // A stored time that is not in the table, such as 10 minutes, marks no option as selected.
  for (const auto& [minutes, text] : kAwayOptions)
    away_options.push_back(
        option({value(std::to_string(minutes)), selected(minutes == away)}, std::string(text)));
  auto away_select = select({cls("text-input"), value(std::to_string(away)),
                             on_input([v = s->presence.auto_away_minutes](ui::Event& e) {
                               // "0" parses to a real value, so choosing Disabled is stored like
                               // any other time. Only a failed parse is skipped.
                               if (auto m = parse_minutes(e.value())) state::set_pref(v, *m);
                             })},
                            std::move(away_options));

  // FontSettings and ChatPreview are mounted as components and get only the state. The preview
  // reads the chat preferences itself, so the controls below it need no direct link to it.
  return div(
      {cls("settings-section")},
      general_group("Display", general_row("UI zoom", div({cls("kind-selector fill")}, std::move(zooms))),
                    div({cls("settings-hint")}, "Scales the whole app: text, icons and panels."),
                    ui::component(FontSettings, s)),
      div({cls("settings-divider")}),
      general_group(
          "Chat", ui::component(ChatPreview, s),
          general_row(
              "Message display",
              div({cls("kind-selector fill")},
                  kind_choice(!compact, "Default", [v = prefs.compact_chat] { state::set_pref(v, false); }),
                  kind_choice(compact, "Compact", [v = prefs.compact_chat] { state::set_pref(v, true); }))),
          general_row("Group spacing", div({cls("kind-selector fill")}, std::move(spacings))),
          general_row("Chat text size", std::move(scale_slider)),
          pref_switch_row(prefs.clock_24h, set_clock, "Use 24-hour time"),
          pref_switch_row(prefs.show_send_button, set_send, "Show send button"),
          div({cls("settings-hint")}, "Enter sends either way.")),
      div({cls("settings-divider")}),
      general_group("Presence", general_row("Auto-away after", std::move(away_select)),
                    div({cls("settings-hint")}, "Auto AFK, set a timer or disable it if you wish.")),
      div({cls("settings-divider")}),
      general_group("Debug", pref_switch_row(prefs.debug_mode, set_debug, "Debug Mode"),
                    div({cls("settings-hint")}, "Developer debugging")));
}

}  // namespace kestrune::components::settings
