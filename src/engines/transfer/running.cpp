/*
 * Finds a session by id and, still holding the lock, moves the frame into its inbox.
 */
#include "transfer/running.hpp"

namespace kestrune::transfer {

bool SessionMap::deliver(const std::string& id, nlohmann::json& frame) {
  std::lock_guard lock(mutex);
  auto it = by_id.find(id);
  if (it == by_id.end()) return false;
  (void)it->second.inbox.send(std::move(frame));
  return true;
}

}  // namespace kestrune::transfer
