/*
 * Draws the audio settings tab from one copy of `audio_settings` taken per render, and writes
 * changes back to that setting, whose next render shows them. The helpers name a field by member
 * pointer, so one helper serves several fields of the same type. The device lists load at mount
 * and on the refresh button. The mic test is run through `engine_control`, while the tab reads its
 * progress from the `mic_test_*` values; a call rules the test out, and leaving the tab stops it.
 */
#include "components/settings/sound_tab.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/slider.hpp"
#include "components/settings/device_lists.hpp"
#include "components/settings/mic_meter.hpp"
#include "components/settings/settings_widgets.hpp"
#include "components/settings/sound_rows.hpp"
#include "components/settings/sound_values.hpp"
#include "engine_control/audio.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using models::AudioSettings;
using models::DfnModel;
using models::NsEngine;
using models::VadMode;
using models::VoiceMode;

using Flag = bool AudioSettings::*;

constexpr const char* kProcessingTip =
    "More processing yields lower sound quality, however high background noise is worse than high "
    "processing. "
    "VAD simply opens the mic when you speak and does not degrade quality — the closest thing to push to "
    "talk "
    "while having an open mic.";

// What every handler of the tab needs: the settings signal to write one field of.
struct Audio {
  // A handle to the shared state, so each handler can capture its own copy and still edit the same
  // settings.
  state::AppState s;
  template <class F>
  void edit(F&& f) const {
    // `f` changes its field in the settings as they are now. Storing back a struct captured by a
    // render would undo edits made since that render.
    state::edit_pref(s->voice.audio_settings, std::forward<F>(f));
  }
};

// Calls a hook, so the tab uses it at the top of its render and not inside the conditional groups,
// where the order of hooks would change with the settings.
ui::Callback<bool> use_flag_switch(const Audio& a, Flag field) {
  return ui::use_callback([a, field](bool on) { a.edit([&](AudioSettings& x) { x.*field = on; }); });
}

// A choice button that stores a fixed value into one field.
template <class T>
ui::Element choice(const Audio& a, std::string_view text, T AudioSettings::*field, T value_stored,
                   T current) {
  // The highlight compares the value of this render with the one the button stores. The click
  // stores its value without looking at the current one, so pressing the active button leaves the
  // setting unchanged.
  return kind_button(text, current == value_stored, on_click([a, field, value_stored](ui::Event&) {
                       a.edit([&](AudioSettings& x) { x.*field = value_stored; });
                     }));
}

ui::Element row(std::string_view text, ui::Element control) {
  return div({cls("settings-row")}, label({cls("settings-label")}, std::string(text)), std::move(control));
}

// The empty option value stands for "no saved device" in both directions: `nullopt` selects
// "System Default", and choosing that entry stores `nullopt` again. Any other choice stores the
// device's name, so names are what the setting is matched by.
ui::Element device_select(const Audio& a, std::optional<std::string> AudioSettings::*field,
                          const std::optional<std::string>& saved, const std::vector<std::string>& names) {
  std::vector<ui::Element> options;
  options.push_back(option({attr("value", ""), selected(!saved)}, "System Default"));
  for (const auto& name : names)
    options.push_back(option({attr("value", name), selected(saved == name)}, name));
  return select({cls("text-input"), value(saved.value_or("")), on_input([a, field](ui::Event& e) {
                   std::string chosen = e.value();
                   a.edit([&](AudioSettings& x) {
                     x.*field = chosen.empty() ? std::nullopt : std::optional<std::string>(chosen);
                   });
                 })},
                std::move(options));
}

// The slider works in percent, from 0 to 200 in steps of 5, while the field holds a gain, so the
// value is converted on the way in and on the way out. Input that gives no gain leaves the field
// alone.
ui::Element volume_slider(const Audio& a, float AudioSettings::*field, float gain) {
  const std::int32_t pct = common::slider::volume_percent(gain);
  return slider_row({0, 200, 5}, pct, fmt::format("{}%", pct), on_input([a, field](ui::Event& e) {
                      const auto stored = gain_from_input(e.value());
                      if (stored) a.edit([&](AudioSettings& x) { x.*field = *stored; });
                    }));
}

// The caller supplies `shown` and `text` because the field is a float while the slider takes whole
// numbers, and because the text may be a word instead of a number.
ui::Element decibel_slider(const Audio& a, float AudioSettings::*field, SliderSpec spec, std::int32_t shown,
                           std::string text) {
  return slider_row(spec, shown, std::move(text), on_input([a, field](ui::Event& e) {
                      const auto db = decibels_from_input(e.value());
                      if (db) a.edit([&](AudioSettings& x) { x.*field = *db; });
                    }));
}

ui::Element neural_options(const Audio& a, const AudioSettings& x) {
  const std::int32_t limit = whole_decibels(x.dfn_atten_limit_db);
  return ui::fragment(
      row("Model",
          div({cls("kind-selector")},
              choice(a, "Low latency (+10ms)", &AudioSettings::dfn_model, DfnModel::LowLatency, x.dfn_model),
              choice(a, "Standard (+30ms)", &AudioSettings::dfn_model, DfnModel::Standard, x.dfn_model))),
      div({cls("settings-row")}, label({cls("settings-label")}, "Max reduction")),
      decibel_slider(a, &AudioSettings::dfn_atten_limit_db, {6, 100, 1}, limit,
                     x.dfn_atten_limit_db >= 100.0f ? std::string("Unlimited") : fmt::format("{} dB", limit)),
      div({cls("settings-hint")},
          "Neural noise suppression: also catches clatter, keyboards, TV and shouting, which Vozivu lets "
          "through. Lower the max reduction if your voice sounds watery; 100 removes as much as it can."));
}

ui::Element noise_options(const Audio& a, const AudioSettings& x) {
  const bool neural = x.ns_engine == NsEngine::deep_filter;
  // Built on each render but placed only for the classic engine; the neural one shows its model
  // and max reduction in the same spot.
  auto strength =
      select({cls("text-input"), value(std::string(strength_value(x.noise_suppression_level))),
              on_input([a](ui::Event& e) {
                // Stored without a check, unlike the slider inputs, whose converters can return
                // nothing.
                const auto level = strength_from_input(e.value());
                a.edit([&](AudioSettings& v) { v.noise_suppression_level = level; });
              })},
             option({attr("value", "low")}, "Low"), option({attr("value", "moderate")}, "Moderate"),
             option({attr("value", "high")}, "High"), option({attr("value", "very_high")}, "Very High"));
  auto body = ui::fragment(row("Engine", div({cls("kind-selector")},
                                             choice(a, "Vozivu (classic)", &AudioSettings::ns_engine,
                                                    NsEngine::vozivu, x.ns_engine),
                                             choice(a, "DeepFilterNet (neural)", &AudioSettings::ns_engine,
                                                    NsEngine::deep_filter, x.ns_engine))),
                           neural ? neural_options(a, x) : row("Strength", std::move(strength)));
  // The body is built from this render's settings, so choosing another engine swaps the controls
  // inside a group that stays open.
  return ui::component(Collapsible, CollapsibleProps{"Noise suppression options", false, std::move(body)});
}

}  // namespace

void toggle_mic_test(const state::AppState& s, bool testing) {
  // Stopping is handled before the call check, so a test that is still running can be ended even
  // when a call has begun.
  if (testing) {
    engine_control::stop_mic_test(s);
    return;
  }
  // No test starts during a call. `peek` reads the channel at the moment of the click, which also
  // covers a button drawn just before the user joined.
  if (s->voice.voice_channel.peek()) return;
  engine_control::start_mic_test(s);
}

ui::Element SoundTab(const state::AppState& s) {
  const Audio a{s};
  const auto devices = use_device_lists(engine_control::audio(s).system.host);
  // Runs its function once, at mount, so that a render does not start another listing. The
  // returned `true` only gives the hook a value to keep.
  ui::use_hook([&] {
    load_devices(devices);
    return true;
  });
  // Runs when the tab goes away, whether or not a test is running, so the test does not go on with
  // no button in view to stop it.
  ui::use_drop([s] { engine_control::stop_mic_test(s); });
  // Goes to the engine and not through `edit`: hearing yourself is part of the mic test, not a
  // field of `audio_settings`.
  const auto hear_switch = ui::use_callback([s](bool on) { engine_control::set_hears_mic_test(s, on); });
  const auto vad_switch = use_flag_switch(a, &AudioSettings::vad_enabled);
  const auto ns_switch = use_flag_switch(a, &AudioSettings::noise_suppression);
  const auto agc_switch = use_flag_switch(a, &AudioSettings::agc_enabled);
  const auto ec_switch = use_flag_switch(a, &AudioSettings::echo_cancellation);

  // One copy serves the whole render, so the groups below agree with each other, for example on
  // whether push to talk is on.
  const AudioSettings x = s->voice.audio_settings.get();
  // `first` holds the input names and `second` the output names.
  DeviceLists lists;
  if (const auto& listed = devices.lists.read()) {
    lists = *listed;
  } else {
    // Until the listing arrives the saved devices are the only options, shown as chosen.
    if (x.input_device) lists.first.push_back(*x.input_device);
    if (x.output_device) lists.second.push_back(*x.output_device);
  }
  const bool in_call = s->voice.voice_channel.read().has_value();
  const bool testing = s->voice.mic_test_running.read();
  const auto message = s->voice.mic_test_message.get();
  const bool hear = s->voice.mic_test_loopback.get();
  const bool ptt = x.voice_mode == VoiceMode::push_to_talk;
  // The meter gets a threshold only while the manual gate applies: voice activity mode, detection
  // on and the mode set to manual. With push to talk the saved threshold is kept but not passed
  // on.
  const bool gate_line = !ptt && x.vad_enabled && x.vad_mode == VadMode::manual;

  // The refresh button calls the same `load_devices` as the mount, on the same `devices`, so a new
  // listing reaches both selects through the read above.
  auto devices_group =
      div({cls("settings-group")},
          div({cls("settings-title-row")}, h3({cls("settings-group-title")}, "Devices"),
              button({cls("ghost-btn small"), title("Refresh device list"),
                      on_click([devices](ui::Event&) { load_devices(devices); })},
                     common::line_icon("refresh", 13))),
          row("Input", device_select(a, &AudioSettings::input_device, x.input_device, lists.first)),
          row("Output", device_select(a, &AudioSettings::output_device, x.output_device, lists.second)));

  auto volume_group = div({cls("settings-group")}, h3({cls("settings-group-title")}, "Volume"),
                          row("Input", volume_slider(a, &AudioSettings::input_volume, x.input_volume)),
                          row("Output", volume_slider(a, &AudioSettings::output_volume, x.output_volume)));

  auto mode_group = div(
      {cls("settings-group")}, h3({cls("settings-group-title")}, "Input Mode"),
      div({cls("kind-selector")},
          choice(a, "Voice Activity", &AudioSettings::voice_mode, VoiceMode::voice_activity, x.voice_mode),
          choice(a, "Push to Talk", &AudioSettings::voice_mode, VoiceMode::push_to_talk, x.voice_mode)),
      ui::when(ptt, [&] {
        // The delay matters for push to talk alone. Switching to voice activity hides the slider
        // but keeps `ptt_release_ms`, so the chosen delay is back when the user returns.
        return ui::fragment(
            row("Release delay",
                slider_row({0, 1000, 25}, static_cast<int>(x.ptt_release_ms),
                           fmt::format("{} ms", x.ptt_release_ms), on_input([a](ui::Event& e) {
                             // The slider offers 0 to 1000 in steps of 25; input that gives no
                             // delay keeps the stored one.
                             const auto ms = release_ms_from_input(e.value());
                             if (ms) a.edit([&](AudioSettings& v) { v.ptt_release_ms = *ms; });
                           }))),
            div({cls("settings-hint")},
                "Your mic only transmits while the push-to-talk key is held, plus the release delay so the "
                "end "
                "of a word isn't cut off. Set the key in the Keybinds tab."));
      }));

  // A call replaces the test controls with a hint, in line with `toggle_mic_test`, which would not
  // start a test then.
  auto test_controls =
      in_call ? div({cls("settings-hint")}, "You're in a call — the meter shows your mic as others get it.")
              : div({cls("mic-test-controls")},
                    button({cls(testing ? "ghost-btn" : "primary-btn"),
                            on_click([s, testing](ui::Event&) { toggle_mic_test(s, testing); })},
                           testing ? "Stop Test" : "Start Mic Test"),
                    switch_row("Hear yourself", hear, hear_switch));
  std::string explain =
      "Plays your mic back exactly as others would hear it, with every setting below applied live. Use "
      "headphones, or keep Echo Cancellation on, so it doesn't feed back.";
  if (ptt) explain += " You'll only hear yourself while holding your push-to-talk key.";
  auto test_group = div(
      {cls("settings-group")}, h3({cls("settings-group-title")}, "Mic Test"), std::move(test_controls),
      ui::when(in_call || testing,
               [&] {
                 // Mounted during a call as well as during a test, so the threshold can be set
                 // against the live level in both cases.
                 return ui::component(
                     MicMeter,
                     MicMeterProps{s, gate_line ? std::optional<float>(x.vad_threshold_db) : std::nullopt});
               }),
      ui::when(message.has_value(),
               [&] {
                 // Does not depend on `testing`, so the reason can be shown even when no test is
                 // running.
                 return div({cls("error-text")},
                            fmt::format("Couldn't open your audio devices: {}", *message));
               }),
      ui::when(!in_call, [&] { return div({cls("settings-hint")}, explain); }));

  // The whole number is for the slider and its text; the meter above gets the unrounded setting.
  const std::int32_t threshold = whole_decibels(x.vad_threshold_db);
  auto processing_group = div(
      {cls("settings-group")},
      div({cls("settings-title-row")}, h3({cls("settings-group-title")}, "Processing"),
          ui::component(InfoTip, InfoTipProps{kProcessingTip})),
      ui::when(
          !ptt,
          [&] {
            // Each level of nesting shows a control only where it has an effect: detection without
            // push to talk, the mode with detection on, the threshold with the manual mode. Hiding
            // a control does not reset its field.
            return ui::fragment(
                switch_row("Voice Activity Detection — only transmit while you're speaking", x.vad_enabled,
                           vad_switch),
                ui::when(x.vad_enabled, [&] {
                  return ui::fragment(
                      row("VAD Mode",
                          div({cls("kind-selector")},
                              choice(a, "Automatic", &AudioSettings::vad_mode, VadMode::automatic,
                                     x.vad_mode),
                              choice(a, "Manual", &AudioSettings::vad_mode, VadMode::manual, x.vad_mode))),
                      ui::when(x.vad_mode == VadMode::manual, [&] {
                        // This slider and the meter's line both come from `vad_threshold_db`, so
                        // dragging here moves the line. It covers -60 to 0 dB in steps of 1.
                        return ui::fragment(
                            decibel_slider(a, &AudioSettings::vad_threshold_db, {-60, 0, 1}, threshold,
                                           fmt::format("{} dB", threshold)),
                            div({cls("settings-hint")},
                                "The mic gate opens once your level crosses the line on the Mic Test meter "
                                "above — drag the slider to set where."));
                      }));
                }));
          }),
      switch_row("Noise Suppression — reduce background noise", x.noise_suppression, ns_switch),
      switch_row("Automatic Gain Control — normalize speaking volume", x.agc_enabled, agc_switch),
      switch_row("Echo Cancellation — for speaker + mic setups or open back headphones.", x.echo_cancellation,
                 ec_switch));

  // The noise options exist only while suppression is on. Turning it off removes the collapsible
  // group along with its open state, so the group is closed when it appears again.
  return div({cls("settings-section")}, std::move(devices_group), div({cls("settings-divider")}),
             std::move(volume_group), div({cls("settings-divider")}), std::move(mode_group),
             div({cls("settings-divider")}), std::move(test_group), div({cls("settings-divider")}),
             std::move(processing_group), ui::when(x.noise_suppression, [&] {
               return ui::fragment(div({cls("settings-divider")}), noise_options(a, x));
             }));
}

}  // namespace kestrune::components::settings
