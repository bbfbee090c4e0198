#pragma once
// The user's own presence: the chosen status and status text, and the
// auto-away preference with the activity it watches.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <optional>
#include <string>

#include "rt/clock.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct StatusTextSetHere {
  std::optional<std::string> text;  // none: the user cleared it
  bool operator==(const StatusTextSetHere&) const = default;
};

struct PresenceState {
  Field<std::optional<std::string>> manual_status{{}};  // "invisible" is the stored preference "invisible"
  Pref<std::uint32_t> auto_away_minutes{pref_defaults().auto_away_minutes};
  Field<rt::Instant> last_activity{rt::clock()->now()};
  Field<bool> auto_away_active{false};
  // The own status text as shown: set here, or as a server reports the user
  // set it (on another device too); kept as the preference "status_text".
  Field<std::optional<std::string>> status_text{pref_defaults().status_text};
  // What the user set as the status text on this device in this session;
  // none before they set one. A (re)connecting socket announces it while it
  // is still the one shown, and until then the open server's record of it
  // is the one shown: a text of an earlier session, or one another device
  // set since, is the servers' to keep and never goes out again from here.
  Field<std::optional<StatusTextSetHere>> status_text_set_here{{}};
};

}  // namespace kestrune::state
