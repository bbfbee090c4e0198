/*
 * Builds the quality controls from the stored preferences and writes each change straight back to
 * them, so there is no separate save step. quality_column reads the settings once and hands them
 * to one builder per section. Mode, resolution and frame rate write through edit_settings in their
 * own click handlers, while the two dropdowns report to callbacks supplied by the caller. The
 * choose_ and type_ functions turn a dropdown value or typed text into a stored setting. The
 * custom bitrate's raw text and the flag that shows its field live in the picker's values, not in
 * the preferences.
 */
#include "components/screenshare/picker_quality.hpp"

#include <fmt/format.h>

#include <vector>

#include "components/common/focus.hpp"
#include "components/screenshare/floating_select.hpp"
#include "components/screenshare/picker_rules.hpp"
#include "components/screenshare/picker_widgets.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

using models::StreamProfile;

// Shares the dropdown's value space with the presets, which are decimal numbers. Not being a
// number, it can never equal one of them.
constexpr const char* kCustom = "custom";

// Changes one field of the stored settings.
template <class F>
void edit_settings(const state::AppState& state, F edit) {
  state::edit_pref(state->prefs.screenshare_settings, [&](models::ScreenShareSettings& s) { edit(s); });
}

ui::Element mode_section(const state::AppState& state, StreamProfile profile) {
  const bool game = profile == StreamProfile::Game;
  // Writes the profile alone. A stored rate of 60 survives a switch to Quality and is still there
  // on the way back to Game, unless 30 was clicked meanwhile.
  auto set_profile = [state](StreamProfile p) {
    return [state, p] { edit_settings(state, [p](models::ScreenShareSettings& s) { s.profile = p; }); };
  };
  return labelled_section(
      "Mode",
      div({cls("screenshare-opt-row")}, choice("Quality", !game, set_profile(StreamProfile::Quality)),
          choice("Game", game, set_profile(StreamProfile::Game))),
      hint(game ? "Constant bitrate \u2014 steady, predictable bandwidth. Best for games and other "
                  "fast-motion content."
                : "Variable bitrate \u2014 spends more on motion, less on static scenes. Best for "
                  "desktop, video, movies."));
}

ui::Element resolution_section(const state::AppState& state, std::uint32_t current,
                               std::optional<std::uint32_t> limit) {
  std::vector<ui::Element> buttons;
  for (const std::uint32_t lines : kResolutions) {
    // With no known limit nothing is disabled. With a limit of 1088, for example, 1080 stays open
    // and 1440 is disabled. The stored resolution is not changed here, so a button can be both
    // current and disabled.
    const bool too_tall = limit && lines > *limit;
    buttons.push_back(choice(fmt::format("{}p", lines), current == lines,
                             [state, lines] {
                               edit_settings(
                                   state, [lines](models::ScreenShareSettings& s) { s.resolution = lines; });
                             },
                             {.title = too_tall ? "Larger than your GPU's video encoder supports" : "",
                              .disabled = too_tall,
                              .key = std::to_string(lines)}));
  }
  return labelled_section("Resolution", div({cls("screenshare-opt-row")}, std::move(buttons)));
}

ui::Element frame_rate_section(const state::AppState& state, const models::ScreenShareSettings& settings) {
  // Only the Quality profile restricts the rate: every button but kQualityFps is then disabled,
  // while the highlight still follows the stored value.
  const bool capped = settings.profile == StreamProfile::Quality;
  std::vector<ui::Element> buttons;
  for (const std::uint32_t fps : kFrameRates) {
    buttons.push_back(
        choice(std::to_string(fps), settings.fps == fps,
               [state, fps] { edit_settings(state, [fps](models::ScreenShareSettings& s) { s.fps = fps; }); },
               {.disabled = capped && fps != kQualityFps, .key = std::to_string(fps)}));
  }
  return labelled_section("Frame rate", div({cls("screenshare-opt-row")}, std::move(buttons)),
                          ui::when(capped, [] { return hint("Quality mode is capped at 30fps."); }));
}

ui::Element bitrate_section(const PickerView& view, std::uint32_t kbps, const QualityHandlers& handlers) {
  const auto v = view.v;
  const auto state = view.state;
  // This flag, not the stored number, decides whether the dropdown reads "Custom". With the flag
  // off, a stored 4200 shows as "4.2 Mbps" although no option has that value.
  const bool custom = v.custom_bitrate.get();
  std::vector<SelectOption> options{{kCustom, "Custom"}};
  for (const std::uint32_t preset : kBitratePresets)
    options.push_back({std::to_string(preset), bitrate_label(preset)});
  return labelled_section(
      "Bitrate",
      ui::component(
          FloatingSelect,
          FloatingSelectProps{custom ? std::string("Custom") : bitrate_label(kbps), std::move(options),
                              custom ? std::string(kCustom) : std::to_string(kbps), handlers.on_bitrate}),
      ui::when(custom, [&] {
        // The field shows the text as typed, not the stored bitrate, so limiting the stored value
        // does not rewrite what the user is still typing. It takes the focus as soon as it
        // appears.
        return fragment(
            input({cls("text-input screenshare-custom-bitrate"), type("text"), attr("inputmode", "numeric"),
                   placeholder("Bitrate in kbps"), value(v.custom_bitrate_text.get()),
                   on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                   on_input([state, v](ui::Event& e) { type_bitrate(state, v, e.value()); })}),
            hint("Kbps"));
      }));
}

ui::Element encoder_gpu_section(const PickerView& view, const QualityHandlers& handlers) {
  const auto names = encoder_gpu_names(view.state->streams.hw_report.read(), view.gst_encode);
  // With fewer than two capable GPUs there is nothing to choose, so the whole section is left out.
  // That also covers a missing report and the GStreamer override, for which the list of names is
  // empty.
  if (names.size() < 2) return ui::none();
  const auto& stored = view.state->prefs.screenshare_encoder_gpu.read();
  // The empty value stands for no stored GPU, here and in choose_encoder_gpu; the two must agree.
  // A stored name is shown as it is, even if the present report does not list it.
  std::vector<SelectOption> options{{"", "Automatic"}};
  for (const auto& name : names) options.push_back({name, name});
  return labelled_section(
      "Encoder GPU",
      ui::component(FloatingSelect, FloatingSelectProps{stored.value_or("Automatic"), std::move(options),
                                                        stored.value_or(""), handlers.on_encoder_gpu}),
      ui::when(!stored, [] { return hint("Automatic uses the first GPU with hardware video encoding."); }));
}

}  // namespace

// Picking "custom" changes no setting. It fills the field with the stored bitrate, so the user
// starts from the value in force, and then shows the field.
void choose_bitrate(const state::AppState& state, const PickerValues& v, const std::string& value) {
  if (value == kCustom) {
    v.custom_bitrate_text.set(std::to_string(state->prefs.screenshare_settings.peek().bitrate_kbps));
    v.custom_bitrate.set(true);
    return;
  }
  const auto kbps = parse_u32(value);
  // Text that is no 32-bit number leaves both the flag and the stored bitrate untouched.
  if (!kbps) return;
  v.custom_bitrate.set(false);
  edit_settings(state, [kbps](models::ScreenShareSettings& s) { s.bitrate_kbps = *kbps; });
}

// Stores on each keystroke that gives a usable number. Typing "4500" stores 100, 100, 450 and then
// 4500, because 4 and 45 are raised to the minimum. Empty text, "0" or letters change only the
// field, and the last stored bitrate stays.
void type_bitrate(const state::AppState& state, const PickerValues& v, const std::string& text) {
  v.custom_bitrate_text.set(text);
  const auto kbps = custom_bitrate(text);
  if (!kbps) return;
  edit_settings(state, [kbps](models::ScreenShareSettings& s) { s.bitrate_kbps = *kbps; });
}

void choose_encoder_gpu(const state::AppState& state, const std::string& value) {
  state::set_pref(state->prefs.screenshare_encoder_gpu,
                  value.empty() ? std::nullopt : std::optional<std::string>(value));
}

// An audio-only share hides the column by its class, and the sections are still built. The height
// limit is worked out from the current report and chosen GPU on each render, so a new choice of
// GPU can enable or disable resolutions at once.
ui::Element quality_column(const PickerView& view, const QualityHandlers& handlers) {
  const auto settings = view.state->prefs.screenshare_settings.get();
  const auto limit = height_limit(view.state->streams.hw_report.read(),
                                  view.state->prefs.screenshare_encoder_gpu.read(), view.gst_encode);
  return div({cls(view.audio_only ? "screenshare-col hidden" : "screenshare-col")},
             div({cls("screenshare-col-title")}, "Quality"), mode_section(view.state, settings.profile),
             resolution_section(view.state, settings.resolution, limit),
             frame_rate_section(view.state, settings), bitrate_section(view, settings.bitrate_kbps, handlers),
             encoder_gpu_section(view, handlers));
}

}  // namespace kestrune::components::screenshare
