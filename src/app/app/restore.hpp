#pragma once
// The one AppState of the window, made and filled from the configuration
// directory before any screen uses it: the saved servers (the first one
// opens), the voice call to rejoin (only with servers saved, at most 600 s
// old), then the preferences, clamped where a control would clamp them. It
// writes no file: the program's effects write the restored values back.
// It deletes one: the recovery code that older versions kept in the clear.
//
// And the way back: the preferences record built from the state's values,
// which the preferences mirror hands to the debounced writer.

#include "json/unknown_keys.hpp"
#include "models/prefs.hpp"
#include "rt/clock.hpp"
#include "state/handle.hpp"

namespace kestrune::app {

// The state made in the root scope and restored, and the preference keys of
// a newer version, which the preferences mirror writes back. Never fails.
struct Restored {
  state::AppState state;
  json::UnknownKeys unknown_prefs;
};
[[nodiscard]] Restored create_state(bool has_dock_parent);

// The restore steps on a state that exists (tests give the inputs).
void restore_servers(const state::AppState& state, rt::WallTime now);
void restore_prefs(const state::AppState& state, models::Prefs prefs);

// The volumes of 1.0 that older versions chose become 0.35, once.
void apply_quiet_sound_defaults(models::Prefs& prefs);

// Every preference as the state holds it now (tracked reads); the keys of a
// newer version that the state has no value for come from `unknown`.
[[nodiscard]] models::Prefs prefs_snapshot(const state::AppState& state, const json::UnknownKeys& unknown);

}  // namespace kestrune::app
