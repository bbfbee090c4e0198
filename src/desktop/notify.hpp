#pragma once
// Desktop notifications: what a notification belongs to, the grouping key of
// its notifications and the queue of the notification worker. The worker and
// the posting come with the desktop integration.

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "rt/channel.hpp"

// The state is named only by reference here: engines do not build on it.
namespace kestrune::state {
class AppState;
}

namespace kestrune::desktop::notify {

struct ChannelTarget {
  std::string address;
  std::string channel_id;
};
// A direct-message conversation, by its key (the peer's DM public key as hex).
struct DmTarget {
  std::string key;
};
using NotifyTarget = std::variant<ChannelTarget, DmTarget>;

// "ch:{address}:{channel id}" for a channel of a server, "dm:{key}" for a
// direct-message conversation.
[[nodiscard]] std::string group(const NotifyTarget& target);

namespace job {
struct CloseGroup {
  std::string group;
};
}  // namespace job
using Job = std::variant<job::CloseGroup>;

// The worker's queue, present once the root component has started the worker.
class WorkerSlot {
 public:
  void install(std::optional<rt::Sender<Job>> sender);
  // False when no worker runs or it has gone; the job is then dropped.
  bool send(Job job);

 private:
  std::mutex mutex_;
  std::optional<rt::Sender<Job>> sender_;
};

inline WorkerSlot WORKER;

// Posting notifications comes with the desktop integration; until then these
// show nothing.
// kind: 0 direct message, 1 channel message, 2 mention.
void message(const state::AppState& state, int kind, NotifyTarget target, std::string sender, std::string title,
             std::optional<std::string> body);
// "Sign-in request": "{device} wants to sign in with your Kestrune ID".
void sign_in_request(const std::string& device);

}  // namespace kestrune::desktop::notify
