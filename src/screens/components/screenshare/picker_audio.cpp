/*
 * Draws the audio choices and writes clicks back to two shared values: audio_choice, the choice
 * itself, and specific_app, which says whether the list of applications is open. Which buttons
 * exist depends on the view: "App" needs a shared application's process id, and "None" is left out
 * when only sound is shared.
 */
#include "components/screenshare/picker_audio.hpp"

#include <string>
#include <vector>

#include "components/screenshare/picker_widgets.hpp"
#include "components/screenshare/source_icon.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

using Kind = models::ScreenShareAudioChoice::Kind;
using Choice = models::ScreenShareAudioChoice;

// The row's identity is the numeric id, but being current is decided by the key, since that is
// what a choice stores.
ui::Element app_row(const PickerValues& v, const AppAudioSource& app, const Choice& chosen) {
  // An empty key names no application: such a row is never current and picks nothing.
  const bool has_key = !app.key.empty();
  const bool active = has_key && chosen.kind == Kind::App && chosen.app == app.key;
  return button(
      {key(std::to_string(app.id)), cls(active ? "screenshare-source active" : "screenshare-source"),
       on_click([v, has_key, app_key = app.key](ui::Event&) {
         if (has_key) v.audio_choice.set(Choice{Kind::App, app_key});
       })},
      ui::component(SourceIcon, SourceIconProps{app.icon, app.label, false}), span(app.label));
}

}  // namespace

ui::Element audio_section(const PickerView& view) {
  const auto v = view.v;
  const auto chosen = v.audio_choice.get();
  const bool specific = v.specific_app.get();
  const bool app_button = view.shared_app_pid.has_value();
  // Desktop also lights up for choices whose own button is not shown: SharedApp without an "App"
  // button, and None in an audio-only share. While the specific list is open it stays unlit.
  const bool desktop_current =
      !specific && (chosen.kind == Kind::AllExceptSelf || (chosen.kind == Kind::SharedApp && !app_button) ||
                    (view.audio_only && chosen.kind == Kind::None));
  // Makes a click handler that closes the application list and stores the kind with an empty
  // application, so no earlier application key lingers in the choice.
  auto pick = [v](Kind kind) {
    return [v, kind] {
      v.specific_app.set(false);
      v.audio_choice.set(Choice{kind, {}});
    };
  };

  ui::Element list = ui::none();
  if (specific) {
    const auto& apps = v.app_sources.read();
    if (apps.empty()) {
      list = hint("No applications are playing audio right now.");
    } else {
      std::vector<ui::Element> rows;
      rows.reserve(apps.size());
      for (const auto& app : apps) rows.push_back(app_row(v, app, chosen));
      list = div({cls("screenshare-source-list")}, std::move(rows));
    }
  }
  // "Specific" only opens the list. The stored choice stays as it was until a row with a key is
  // clicked.
  return labelled_section(
      "Audio Source",
      div({cls("screenshare-opt-row")},
          ui::when(app_button, [&] { return choice("App", view.app_audio_chosen, pick(Kind::SharedApp)); }),
          choice("Specific", specific, [v] { v.specific_app.set(true); }),
          choice("Desktop", desktop_current, pick(Kind::AllExceptSelf)),
          ui::when(!view.audio_only,
                   [&] { return choice("None", !specific && chosen.kind == Kind::None, pick(Kind::None)); })),
      ui::when(app_button && view.app_audio_chosen,
               [] { return hint("Only the sound of the app you're sharing."); }),
      std::move(list));
}

}  // namespace kestrune::components::screenshare
