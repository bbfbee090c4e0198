/*
 * Draws the share panel from three layers: signals holding this opening's choices, effects that
 * list what can be shared and write preferences back, and a PickerView of derived values handed to
 * the sections. Rendering reads the signals with get or read, so a changed choice draws the panel
 * again. The footer's button instead peeks at them, copies them into one PickerChoices and passes
 * that to go_live. A successful start closes the panel; a failed one leaves it open.
 */
#include "components/screenshare/screen_share_popover.hpp"

#include <memory>
#include <utility>

#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/screenshare/go_live.hpp"
#include "components/screenshare/hardware_line.hpp"
#include "components/screenshare/picker_audio.hpp"
#include "components/screenshare/picker_quality.hpp"
#include "components/screenshare/picker_rules.hpp"
#include "components/screenshare/picker_source.hpp"
#include "components/screenshare/picker_tasks.hpp"
#include "components/screenshare/picker_widgets.hpp"
#include "components/screenshare/share_plan.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

using Kind = models::ScreenShareAudioChoice::Kind;

// The local values of one opening, from the preferences as they are now.
PickerValues use_picker_values(const state::AppState& state) {
  const auto& prefs = state->prefs;
  PickerValues v;
  v.source_kind = ui::use_signal(SourceKind::Screen);
  v.audio_only = ui::use_signal(false);
  v.selected_source = ui::use_signal(std::optional<std::uint64_t>{});
  v.sources = ui::use_signal(std::vector<ListedSource>{});
  v.thumbnails = ui::use_signal(Thumbnails{});
  v.app_sources = ui::use_signal(std::vector<AppAudioSource>{});
  v.audio_choice = ui::use_signal([&] { return prefs.screenshare_audio.peek(); });
  // Starts on just when the saved choice names one application; the other kinds, SharedApp
  // included, start outside the "Specific" mode.
  v.specific_app = ui::use_signal([&] { return prefs.screenshare_audio.peek().kind == Kind::App; });
  v.remember_choice = ui::use_signal([&] { return prefs.screenshare_restore_token.peek().has_value(); });
  // A saved bitrate that is no preset opens the panel in custom mode. The text below is filled
  // from the saved number in either case, so switching to custom starts from the current value.
  v.custom_bitrate =
      ui::use_signal([&] { return !is_bitrate_preset(prefs.screenshare_settings.peek().bitrate_kbps); });
  v.custom_bitrate_text =
      ui::use_signal([&] { return std::to_string(prefs.screenshare_settings.peek().bitrate_kbps); });
  v.starting = ui::use_signal(false);
  return v;
}

// A task kept by an effect: the effect's next run or the picker's end cancels it.
std::function<void()> keep_task(rt::Task<void> task) {
  // Copies of the returned function share this one handle, so whichever copy is called cancels the
  // same task.
  auto handle = std::make_shared<rt::JoinHandle<void>>(rt::spawn(std::move(task)));
  return [handle] { handle->cancel(); };
}

void use_picker_effects(const state::AppState& state, const PickerValues& v) {
  // The sources of the chosen kind; every press of Monitor or Application lists again.
  ui::use_effect([state, v] {
    // Read outside untrack, so the kind is the one value this effect follows; what capture_listers
    // reads does not start a new listing. A change from Screen to Window first cancels the screen
    // listing still under way, then starts the window one.
    const SourceKind kind = v.source_kind.get();
    return ui::untrack(
        [&] { return keep_task(list_sources_task(v, engine_control::capture_listers(state), kind)); });
  });
  // Nothing is read tracked here, so the applications are listed once per opening, whatever kind
  // of source is chosen.
  ui::use_effect([state, v] {
    return ui::untrack([&] { return keep_task(list_apps_task(v, engine_control::capture_listers(state))); });
  });
  // Saves each change of the audio choice at once, without waiting for Go Live. The write is
  // untracked, so the effect follows the picker's signal and not the preference it sets.
  ui::use_effect([state, v] {
    auto choice = v.audio_choice.get();
    ui::untrack([&] { state::set_pref(state->prefs.screenshare_audio, std::move(choice)); });
  });
  // Quality mode streams at 30 frames a second.
  ui::use_effect([state] {
    // The edit changes the very preference this effect follows, so it runs again; the fps test
    // ends that. Quality at 60 becomes 30, and the second run finds 30 and does nothing.
    const auto settings = state->prefs.screenshare_settings.get();
    if (settings.profile == models::StreamProfile::Quality && settings.fps != kQualityFps)
      state::edit_pref(state->prefs.screenshare_settings,
                       [](models::ScreenShareSettings& s) { s.fps = kQualityFps; });
  });
}

PickerView derive_view(const ScreenSharePopoverProps& p, const PickerValues& v) {
  PickerView view{.state = p.state, .v = v, .channel_id = p.channel_id};
  view.kind = v.source_kind.get();
  view.audio_only = v.audio_only.get();
  // Null when nothing is selected or the selected id is not in the current listing; the process
  // and the elevated mark then keep their defaults. The pointer leads into the listing and is used
  // within this call alone.
  const auto* selected = find_source(v.sources.read(), v.selected_source.get());
  if (selected && view.kind == SourceKind::Window && !view.audio_only) {
    view.shared_app_pid = selected->pid;
    view.selected_elevated = selected->flag;
  }
  view.app_audio_chosen = !v.specific_app.get() && v.audio_choice.get().kind == Kind::SharedApp;
  view.gst_encode = gst_encode();
  // Opened before the window's first frame let the probe go, the picker lets it go itself.
  p.state->streams.want_hw_report();
  // A listen party does not look at this result: panel_footer lets a missing encoder block video
  // shares only.
  view.encoder_available = encoder_available(p.state->streams.hw_report.read(), view.gst_encode);
  return view;
}

// Copies the sources themselves, not the shared pointers, so the result stays as it was at the
// press even if a listing replaces the signal's contents. Each listed pointer must be non-null, as
// it is dereferenced here.
PickerChoices current_choices(const PickerValues& v) {
  std::vector<CaptureSource> sources;
  for (const auto& source : v.sources.peek()) sources.push_back(*source);
  return {.kind = v.source_kind.peek(),
          .audio_only = v.audio_only.peek(),
          .selected_source = v.selected_source.peek(),
          .sources = std::move(sources),
          .app_sources = v.app_sources.peek(),
          .audio_choice = v.audio_choice.peek(),
          .remember = v.remember_choice.peek()};
}

ui::Element panel_header(const ui::Callback<>& onclose) {
  return div({cls("screenshare-header")},
             div({cls("screenshare-header-text")}, div({cls("screenshare-panel-title")}, "Stream Settings"),
                 div({cls("screenshare-panel-subtitle")}, "Choose what to share and how it looks.")),
             button({cls("icon-btn screenshare-close"), title("Close"),
                     on_click([onclose](ui::Event&) { onclose(); })},
                    common::line_icon("x", 16)));
}

ui::Element panel_footer(const PickerView& view, const ui::Callback<>& go) {
  // Sound alone needs no video encoder. Without one, "Go Live" is disabled and its title says why,
  // while "Start Listen Party" stays enabled; a start under way disables either, with no title.
  const bool blocked = !view.encoder_available && !view.audio_only;
  const bool starting = view.v.starting.get();
  return div({cls("screenshare-footer")},
             ui::when(!view.audio_only, [&] { return ui::component(HardwareLine, view.state); }),
             button({cls("screenshare-go-live"), disabled(blocked || starting),
                     title(blocked ? "No hardware video encoder is available on this machine" : ""),
                     on_click([go](ui::Event&) { go(); })},
                    view.audio_only ? "Start Listen Party" : "Go Live"));
}

}  // namespace

ui::Element ScreenSharePopover(const ScreenSharePopoverProps& p) {
  const auto state = p.state;
  const PickerValues v = use_picker_values(state);
  use_picker_effects(state, v);
  const QualityHandlers quality{
      ui::use_callback([state, v](std::string value) { choose_bitrate(state, v, value); }),
      ui::use_callback([state](std::string value) { choose_encoder_gpu(state, value); }),
  };
  auto go = ui::use_callback([state, v, channel = p.channel_id, close = p.onclose] {
    if (v.starting.peek()) return;
    // Set before go_live, so a press that arrives before the disabled button is drawn returns at
    // the check above. After a success it stays set, since the panel is closing.
    v.starting.set(true);
    if (go_live(state, current_choices(v), channel)) {
      close();
      return;
    }
    v.starting.set(false);  // the notice says why; the choices stay for another try
  });

  const PickerView view = derive_view(p, v);
  // Backdrop and panel are siblings. The panel stops its own clicks from bubbling to the elements
  // around it, and the backdrop, Escape and the close button all run the same onclose.
  return fragment(
      ui::component(
          common::OverlayBackdrop,
          common::OverlayBackdropProps{.state = state, .onclose = p.onclose, .suppress_video = true}),
      div({cls("soundboard-panel screenshare-panel"), on_click([](ui::Event& e) { e.stop_propagation(); }),
           common::escape_closes(p.onclose)},
          panel_header(p.onclose),
          div({cls("screenshare-body")},
              div({cls("screenshare-col")}, div({cls("screenshare-col-title")}, "What to share"),
                  labelled_section(
                      "Title",
                      input({cls("text-input screenshare-title-input"), type("text"),
                             placeholder("What are you streaming? (optional)"), attr("maxlength", "64"),
                             value(state->streams.stream_title.get()), on_input([state](ui::Event& e) {
                               // The title is kept in the streams state, not in PickerValues;
                               // share_config reads it from there at Go Live.
                               state->streams.set_stream_title(e.value());
                             })})),
                  source_section(view), audio_section(view), picker_section(view)),
              quality_column(view, quality)),
          panel_footer(view, go)));
}

}  // namespace kestrune::components::screenshare
