#pragma once
// The preferences of a first start: the first values of the records'
// preference mirrors, until the stored preferences are applied.

#include "models/prefs.hpp"

namespace kestrune::state {

[[nodiscard]] inline const models::Prefs& pref_defaults() { return models::default_prefs(); }

}  // namespace kestrune::state
