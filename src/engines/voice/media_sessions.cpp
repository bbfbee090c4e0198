/*
 * Both calls send while holding the lock, so the inbox found stays registered meanwhile. A failed
 * send is ignored, so deliver's true means "found", not "received".
 */
#include "voice/media_sessions.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::voice {

bool MediaSessions::deliver(const std::string& id, nlohmann::json& reply) {
  std::lock_guard lock(mutex);
  auto it = inboxes.find(id);
  if (it == inboxes.end()) return false;
  (void)it->second.send(std::move(reply));
  return true;
}

void MediaSessions::broadcast(const nlohmann::json& frame) {
  std::lock_guard lock(mutex);
  for (auto& [id, inbox] : inboxes) (void)inbox.send(frame);
}

}  // namespace kestrune::voice
