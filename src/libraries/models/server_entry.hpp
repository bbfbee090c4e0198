#pragma once
// One saved server of "servers.json": its address, the sign-in held there and
// the user's marks. The file's reader and writer come with the start-up code.

#include <optional>
#include <string>

#include "models/server_info.hpp"

namespace kestrune::models {

struct ServerEntry {
  std::string address;
  std::optional<AuthResponse> auth;  // none while signed out; the entry stays
  std::optional<std::string> last_channel;
  bool identity = false;  // signed in with the cross-server identity
  bool asleep = false;    // put to sleep from the server rail
  bool operator==(const ServerEntry&) const = default;
};

}  // namespace kestrune::models
