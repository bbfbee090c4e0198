#pragma once
// The voice activity and members of one connected server, kept in memory for
// the server rail and the DM list. Its operations come with the connections.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kestrune::server_activity {

struct ServerActivity {
  std::map<std::string, std::pair<std::string, std::int64_t>> voice_channels;  // id -> (name, position)
  std::map<std::string, std::string> in_voice;                                 // user id -> voice channel id
  std::map<std::string, std::string> statuses;                                 // user id -> presence (online only)
  std::map<std::string, std::pair<std::string, bool>> members;                 // user id -> (name, has avatar)
  bool operator==(const ServerActivity&) const = default;
};

}  // namespace kestrune::server_activity
