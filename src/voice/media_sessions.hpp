#pragma once
// The signalling inboxes of the running media sessions (voice and stream
// viewing). Sessions add and remove their inbox from their own threads; the
// event-socket router on the UI thread copies media frames into them. The lock
// is held for one lookup or one update.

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
};

}  // namespace kestrune::voice
