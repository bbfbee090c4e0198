#pragma once
// One notification sound in the Notifications tab's "Customize sounds"
// group: the built-in sound or the user's own file, a preview, the import
// and removal of the file, and the sound's own volume on top of the master
// volume. Its choice is the entry of `notification_sounds` under the event's
// key; a missing entry is the default choice and is created only by the
// volume slider or a successful import.
//
//   ui::component(SoundChoiceRow, SoundChoiceRowProps{state, kind}).with_key(key)

#include <cstdint>
#include <memory>

#include "desktop/file_chooser.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct SoundChoiceRowProps {
  state::AppState state;
  std::uint8_t kind = 0;  // the sound event's number, 0 to 9
  bool operator==(const SoundChoiceRowProps&) const = default;
};

[[nodiscard]] ui::Element SoundChoiceRow(const SoundChoiceRowProps& props);

// How the rows ask for a sound file: the desktop portal unless a test
// provides other dialogs (ui::provide_context / provide_root_context).
struct SoundFileDialogs {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  bool operator==(const SoundFileDialogs&) const = default;
};

}  // namespace kestrune::components::settings
