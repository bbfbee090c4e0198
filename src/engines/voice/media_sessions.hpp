#pragma once
// The signalling inboxes of the running media sessions (voice and stream
// viewing). Sessions add and remove their inbox from their own threads; the
// event-socket router on the UI thread hands media frames in through
// `deliver` and `broadcast`. The lock is held for one lookup or one update.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "rt/channel.hpp"

namespace kestrune::voice {

using Inbox = rt::Sender<nlohmann::json>;

// Media-session id -> the sender of that session's signalling inbox.
struct MediaSessions {
  std::mutex mutex;
  std::map<std::string, Inbox> inboxes;

  // Hands a reply to the inbox of session `id`; false, with the reply left
  // to the caller, when no session of that id is registered.
  [[nodiscard]] bool deliver(const std::string& id, nlohmann::json& reply);
  // A copy of the frame to every registered session (a producer or peer that
  // comes or goes concerns them all).
  void broadcast(const nlohmann::json& frame);
};

}  // namespace kestrune::voice
