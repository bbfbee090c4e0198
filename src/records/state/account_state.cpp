// The identity's links: the join link to answer and the device-link requests.

#include "state/account_state.hpp"

#include <algorithm>

namespace kestrune::state {

// The link is copied out before the field is cleared; with none pending the field is not written.
std::optional<models::invite_link::JoinLink> AccountState::take_join_link() const {
  auto link = pending_join_link.get();
  if (link) pending_join_link.set(std::nullopt);
  return link;
}

void AccountState::remove_link_request(const std::string& link_id) const {
  link_requests.update([&](std::vector<identity::LinkRequest>& list) {
    // Every request with this id goes; an unknown id leaves the list as it was.
    std::erase_if(list, [&](const identity::LinkRequest& r) { return r.link_id == link_id; });
  });
}

void AccountState::mark_link_answered(const std::string& link_id) const {
  link_requests.update([&](std::vector<identity::LinkRequest>& list) {
    for (auto& r : list) {
      // The first match ends the walk, so a second request with the same id would stay unanswered.
      if (r.link_id == link_id) {
        r.answered = true;
        break;
      }
    }
  });
}

}  // namespace kestrune::state
