// Where the stream viewers' windows are: docked or popped out.

#include "state/streams_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

void StreamsState::redock_viewer(const std::string& producer_id) {
  const auto& all = viewer_placements.peek();
  auto found = all.find(producer_id);
  // A docked or unknown viewer leaves the field unwritten.
  if (found != all.end() && found->second == ViewerPlacement::PoppedOut)
    viewer_placements.write()->erase(producer_id);
}

void StreamsState::place_viewers(const std::map<std::string, ViewerPlacement>& placements) const {
  auto all = viewer_placements.write();
  // A producer that already has a placement gets the new one; those absent from the argument keep
  // theirs.
  for (const auto& [producer, placement] : placements) (*all)[producer] = placement;
}

}  // namespace kestrune::state
