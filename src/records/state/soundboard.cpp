// The user's own arrangement of a soundboard: the favourites and categories
// kept per sound server in the preferences, never sent to a server.

#include "state/app_state.hpp"

namespace kestrune::state {

models::SoundboardLayout AppStateRecord::soundboard_layout() const {
  const auto address = soundboard_address();
  const auto& layouts = voice.soundboard_layouts.read();
  if (!address) return {};
  const auto found = layouts.find(*address);
  return found == layouts.end() ? models::SoundboardLayout{} : found->second;
}

void AppStateRecord::edit_soundboard_layout(const std::function<void(models::SoundboardLayout&)>& edit) {
  const auto address = soundboard_address();
  if (!address) return;
  auto layouts = voice.soundboard_layouts.write();
  edit((*layouts)[*address]);
}

}  // namespace kestrune::state
