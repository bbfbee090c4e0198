#pragma once
// The records the voice screens' tests build their worlds from.

#include <optional>
#include <string>
#include <utility>

#include "models/server_entry.hpp"

namespace kestrune::testing {

// An online member, in the voice channel `channel` when one is given.
inline models::OnlineUser voice_member(std::string id, std::string name,
                                       std::optional<std::string> channel = std::nullopt) {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(name);
  u.online = true;
  u.voice_channel_id = std::move(channel);
  return u;
}

inline models::Channel voice_channel(std::string id, std::string name) {
  models::Channel c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.kind = "voice";
  return c;
}

}  // namespace kestrune::testing
