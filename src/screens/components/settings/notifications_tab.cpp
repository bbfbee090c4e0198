#include "components/settings/notifications_tab.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/common/slider.hpp"
#include "components/settings/notification_switches.hpp"
#include "components/settings/settings_widgets.hpp"
#include "components/settings/sound_choice_row.hpp"
#include "components/settings/sound_rows.hpp"
#include "components/settings/sound_values.hpp"
#include "models/notify_sound.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using N = models::NotificationSettings;
using Field = bool N::*;

// One callback per field, made in the same order on every render.
ui::Callback<bool> use_field_switch(const state::AppState& s, Field field) {
  return ui::use_callback([s, field](bool on) {
    state::edit_pref(s->prefs.notification_settings, [&](N& n) { n.*field = on; });
  });
}

std::vector<ui::Element> switch_rows(const N& n, std::span<const NotificationSwitch> rows,
                                     const std::vector<ui::Callback<bool>>& callbacks) {
  std::vector<ui::Element> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    out.push_back(switch_row(rows[i].label, n.*rows[i].field, callbacks[i]));
  return out;
}

std::vector<ui::Callback<bool>> use_switches(const state::AppState& s,
                                             std::span<const NotificationSwitch> rows) {
  std::vector<ui::Callback<bool>> out;
  for (const auto& row : rows) out.push_back(use_field_switch(s, row.field));
  return out;
}

ui::Element customize_sounds(const state::AppState& s) {
  std::vector<ui::Element> rows;
  for (const auto& info : models::notify_sound::SOUND_EVENTS)
    rows.push_back(
        ui::component(SoundChoiceRow, SoundChoiceRowProps{s, static_cast<std::uint8_t>(info.event)})
            .with_key(std::string(info.key)));
  return ui::component(
      Collapsible,
      CollapsibleProps{"Customize sounds", false,
                       ui::fragment(p({cls("settings-hint")},
                                      "Pick your own file (WAV, MP3, OGG or FLAC, up to 10 seconds) for any "
                                      "sound, and set each one's volume on top of the master volume."),
                                    div({cls("sound-choice-list")}, std::move(rows)))});
}

}  // namespace

ui::Element NotificationsTab(const state::AppState& s) {
  const auto desktop_on = use_field_switch(s, &N::desktop_enabled);
  const auto sounds_on = use_field_switch(s, &N::enabled);
  const auto desktop = use_switches(s, desktop_switches());
  const auto sounds = use_switches(s, sound_switches());
  const N n = s->prefs.notification_settings.get();
  const std::int32_t pct = common::slider::volume_percent(n.volume);

  auto volume_input = on_input([s](ui::Event& e) {
    const auto gain = gain_from_input(e.value());
    if (!gain) return;
    state::edit_pref(s->prefs.notification_settings, [&](N& v) { v.volume = *gain; });
  });

  return div({cls("settings-section")},
             div({cls("settings-group")}, h3({cls("settings-group-title")}, "Desktop notifications"),
                 switch_row("Show desktop notifications", n.desktop_enabled, desktop_on),
                 p({cls("settings-hint")},
                   "Pop-ups for messages that arrive while Kestrune isn't the focused window. Never shown "
                   "while your "
                   "status is Busy."),
                 ui::when(n.desktop_enabled,
                          [&] { return ui::fragment(switch_rows(n, desktop_switches(), desktop)); })),
             div({cls("settings-divider")}),
             div({cls("settings-group")}, switch_row("Enable notification sounds", n.enabled, sounds_on),
                 ui::when(n.enabled,
                          [&] {
                            return div({cls("settings-row")}, label({cls("settings-label")}, "Volume"),
                                       slider_row({0, 200, 5}, pct, fmt::format("{}%", pct), volume_input));
                          })),
             ui::when(n.enabled, [&] {
               return ui::fragment(div({cls("settings-divider")}),
                                   div({cls("settings-group")}, h3({cls("settings-group-title")}, "Sounds"),
                                       switch_rows(n, sound_switches(), sounds)),
                                   div({cls("settings-divider")}), customize_sounds(s));
             }));
}

}  // namespace kestrune::components::settings
