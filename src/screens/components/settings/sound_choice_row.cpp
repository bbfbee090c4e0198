/*
 * Draws the row of one sound event and edits that event's entry in the `notification_sounds`
 * preference. A render reads the entry, or a default one when it is missing, and hands its
 * handlers a `RowValues`. Handlers that change the choice go through `edit_choice`, which looks at
 * the map as it is when the event arrives. An import is a task of its own: it asks for a file,
 * copies it on a blocking thread, then puts the copy into the entry and deletes the one it
 * replaces.
 */
#include "components/settings/sound_choice_row.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/slider.hpp"
#include "components/settings/sound_log.hpp"
#include "components/settings/sound_rows.hpp"
#include "components/settings/sound_values.hpp"
#include "engine_control/custom_sounds.hpp"
#include "engine_control/notification_sound.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using models::SoundChoice;
using models::notify_sound::Sound;

// Copied whole into the handlers and the import task, so that none of them refers to props or
// locals of a render that has ended.
struct RowValues {
  state::AppState state;
  Sound event;
  std::string key;
  ui::Signal<bool> importing;
  ui::Signal<std::string> import_error;
};

// Edits the entry of the row's key; `create` makes the default choice when there is none.
template <class F>
void edit_choice(const RowValues& v, bool create, F&& edit) {
  const auto& sounds = v.state->prefs.notification_sounds;
  // Must come before `map[v.key]`, which inserts a missing entry: otherwise a click on "Default"
  // for an untouched event would store a choice.
  if (!create && !sounds.peek().contains(v.key)) return;
  state::edit_pref(sounds, [&](auto& map) { edit(map[v.key]); });
}

// Deletes the file and forgets its name, but keeps the entry itself, so the volume the user set is
// still there afterwards.
void remove_file(const RowValues& v) {
  edit_choice(v, false, [](SoundChoice& c) {
    if (auto file = std::exchange(c.file, std::nullopt)) engine_control::remove_custom_sound(*file);
    c.display_name.reset();
    c.use_custom = false;
  });
}

// The parameters are values because the coroutine goes on after the click handler has returned;
// references would dangle once it suspends.
rt::Task<void> import_sound(RowValues v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  std::vector<desktop::file_chooser::FileFilter> filters{
      {"Audio", {"*.wav", "*.mp3", "*.ogg", "*.flac", "*.oga"}}};
  auto picked = co_await dialogs->open_file(std::move(filters));
  if (!picked) co_return;  // cancelled: an earlier error stays
  const std::filesystem::path path = *picked;
  std::string display_name = path.filename().string();
  v.importing.set(true);
  v.import_error.set("");
  // Only a starting value: either the import or the `catch` replaces it.
  Result<std::string> stored = fail("");
  // An exception is turned into a failed result, so the code below still clears `importing` and
  // shows the message in the row.
  try {
    stored = co_await rt::spawn_blocking(
        [path, event = v.event] { return engine_control::import_custom_sound(path, event); });
  } catch (const std::exception& e) {
    stored = fail(e.what());
  }
  v.importing.set(false);
  if (!stored) {
    sound_settings_log.warn("custom sound for {} not imported: {}", v.key, stored.error().message());
    v.import_error.set(stored.error().message());
    co_return;
  }
  // Creates the entry if the event had none. The earlier file is deleted only now that the new
  // copy exists, so a failed import leaves the entry as it was.
  edit_choice(v, true, [&](SoundChoice& c) {
    auto previous = std::exchange(c.file, *stored);
    // The new copy always has a name of its own; the guard only keeps it safe.
    if (previous && *previous != *stored) engine_control::remove_custom_sound(*previous);
    c.display_name = std::move(display_name);
    c.use_custom = true;
  });
}

std::shared_ptr<desktop::file_chooser::Dialogs> row_dialogs() {
  const auto provided = ui::try_use_context<SoundFileDialogs>();
  static const auto portal_dialogs = desktop::file_chooser::desktop_dialogs();
  return provided && provided->dialogs ? provided->dialogs : portal_dialogs;
}

}  // namespace

ui::Element SoundChoiceRow(const SoundChoiceRowProps& p) {
  const auto* info = models::notify_sound::sound_event(p.kind);
  if (!info) return ui::none();
  const RowValues v{p.state, info->event, std::string(info->key), ui::use_signal(false),
                    ui::use_signal(std::string())};
  const auto dialogs = row_dialogs();

  // Looked up without inserting, so drawing a row never creates an entry.
  SoundChoice choice;
  if (const auto& sounds = p.state->prefs.notification_sounds.read(); sounds.contains(v.key))
    choice = sounds.at(v.key);
  const bool importing = v.importing.get();
  const std::string error = v.import_error.get();
  const bool has_file = choice.file.has_value();
  // The first that applies wins: a running import, the picked file's own name, the stored file's
  // name for an entry without a display name, then the placeholder.
  const std::string shown = importing             ? "Importing…"
                            : choice.display_name ? *choice.display_name
                            : has_file            ? *choice.file
                                                  : "No file chosen";
  const std::int32_t pct = common::slider::volume_percent(choice.volume);

  return div(
      {cls("sound-choice")},
      div({cls("sound-choice-head")}, span({cls("sound-choice-label")}, std::string(info->label)),
          div({cls("kind-selector sound-choice-source")},
              button({cls(choice.use_custom ? "kind-btn" : "kind-btn active"), on_click([v](ui::Event&) {
                        edit_choice(v, false, [](SoundChoice& c) { c.use_custom = false; });
                      })},
                     "Default"),
              button({cls(choice.use_custom ? "kind-btn active" : "kind-btn"), disabled(!has_file),
                      title(has_file ? "" : "Choose a file first"), on_click([v](ui::Event&) {
                        edit_choice(v, false, [](SoundChoice& c) { c.use_custom = true; });
                      })},
                     "Custom")),
          button({cls("ghost-btn small"), title("Preview"), on_click([v, choice](ui::Event&) {
                    engine_control::preview_notification(v.state, v.event, choice);
                  })},
                 common::line_icon("play", 13))),
      div({cls("sound-choice-body")},
          button({cls("ghost-btn small"), disabled(importing), on_click([v, dialogs](ui::Event&) {
                    // The button is disabled during an import, but a click can still come in
                    // before that render, so the flag is checked again here.
                    if (v.importing.peek()) return;
                    ui::spawn(import_sound(v, dialogs));
                  })},
                 common::line_icon("folder-open", 13), "Choose…"),
          span({cls(has_file ? "sound-choice-file" : "sound-choice-file empty"), title(shown)}, shown),
          ui::when(has_file,
                   [&] {
                     return button({cls("ghost-btn small"), title("Remove custom sound"),
                                    on_click([v](ui::Event&) { remove_file(v); })},
                                   common::line_icon("x", 13));
                   }),
          slider_row({0, 200, 5}, pct, fmt::format("{}%", pct), on_input([v](ui::Event& e) {
                       // Input that yields no gain is ignored. The entry is created if needed,
                       // because the volume can be set before any file is chosen.
                       const auto gain = gain_from_input(e.value());
                       if (gain) edit_choice(v, true, [&](SoundChoice& c) { c.volume = *gain; });
                     }),
                     "sound-choice-volume")),
      ui::when(!error.empty(), [&] { return div({cls("error-text")}, error); }));
}

}  // namespace kestrune::components::settings
