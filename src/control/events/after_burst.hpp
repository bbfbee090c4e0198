#pragma once
// The work a burst of push events does once, at its end, instead of once an
// event: a server that drags 10,000 roles sends 10,000 "role_updated" at
// once, and sorting the list and asking for the own permissions after each
// of them froze the window for half a minute.
//
// Handlers note here what their event needs; finish_burst then sorts each
// list that changed once and asks the permission question at most once, and
// only when it can have a new answer. The lists are only looked up by id
// while a burst runs, so their order in between does not show.

#include <string>
#include <vector>

#include "events/list_rules.hpp"
#include "models/channel.hpp"
#include "state/handle.hpp"

namespace kestrune::events {

struct AfterBurst {
  // Lists of the open server to sort by position (the emojis by name).
  bool sort_channels = false;
  bool sort_categories = false;
  bool sort_roles = false;
  bool sort_emojis = false;
  // The server's activity record lost its voice channel list.
  bool refresh_activity = false;
  // The own permissions may have changed: asked at the end.
  bool ask_permissions = false;
  // Roles created or changed: the question is asked when the user holds one
  // of them at the end (an own role change in between asks anyway).
  std::vector<std::string> changed_roles;
  // Where the lists' records stand, for the updates of this burst (the
  // roles keep an index of their own).
  lists::IdPositions<models::Channel> channel_positions;
  lists::IdPositions<models::Category> category_positions;

  // A role changed: notes it unless the question is asked anyway.
  void role_changed(const std::string& role_id) {
    if (!ask_permissions) changed_roles.push_back(role_id);
  }
};

// Whether the user may hold one of the roles on the open server: true when
// the own member row lists one of them, or when there is no own row to tell.
[[nodiscard]] bool may_hold_any(const state::AppState& state, const std::vector<std::string>& role_ids);

// Does what the burst's events of server `address` left for the end.
void finish_burst(AfterBurst& after, const std::string& address, const state::AppState& state);

}  // namespace kestrune::events
