#pragma once
// Who is in which voice channel of every connected server, also of servers
// that are not open, for the voice activity card of the server rail. A
// snapshot is taken from a server's channel and user lists at every data
// load; push events keep it current; a lost or dropped connection forgets it.
// Lives in memory only.
//
// Invariant kept by these operations: every channel in `in_voice` is a key
// of `voice_channels`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state::server_activity {

struct ServerActivity {
  std::map<std::string, std::pair<std::string, std::int64_t>> voice_channels;  // id -> (name, position)
  std::map<std::string, std::string> in_voice;                                 // user id -> voice channel id
  std::map<std::string, std::string> statuses;                  // user id -> presence (online only)
  std::map<std::string, std::pair<std::string, bool>> members;  // user id -> (name, has avatar)
  bool operator==(const ServerActivity&) const = default;

  // Drops the channel and everybody in it; statuses and members stay.
  void channel_deleted(const std::string& channel_id);
  // Takes the user out of voice when in `channel_id` (or in any channel when none).
  void left(const std::string& user_id, const std::optional<std::string>& channel_id);
  // The occupied voice channels, by position then name: (name, user ids).
  [[nodiscard]] std::vector<std::pair<std::string, std::vector<std::string>>> occupied() const;
};

// Server address -> its record: the member `server_activity` of the state.
using ByServer = std::map<std::string, ServerActivity>;

// The record of one server's lists.
[[nodiscard]] ServerActivity snapshot(const std::vector<models::Channel>& channels,
                                      const std::vector<models::UserEntry>& users);
// Replaces the server's record whole with a snapshot of the lists.
void set_snapshot(const Field<ByServer>& activity, const std::string& address,
                  const std::vector<models::Channel>& channels, const std::vector<models::UserEntry>& users);
// Removes the server's record, if any.
void forget(const Field<ByServer>& activity, const std::string& address);

}  // namespace kestrune::state::server_activity
