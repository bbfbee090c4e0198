// Reads of the call that the screens and the control layer share: who the
// user is on the voice server, where the soundboard plays, the own listen
// party and who watches a stream.

#include <algorithm>

#include "state/app_state.hpp"

namespace kestrune::state {

std::optional<std::string> AppStateRecord::voice_user_id() const {
  const auto& joined = voice.voice_server.read();
  if (!joined) return std::nullopt;
  const auto& list = server.servers.read();
  auto entry = std::ranges::find(list, *joined, &models::ServerEntry::address);
  if (entry == list.end() || !entry->auth) return std::nullopt;
  return entry->auth->user_id;
}

bool AppStateRecord::viewing_voice_server() const {
  const auto& joined = voice.voice_server.read();
  if (!joined) return true;
  return server.active_server.read() == *joined;
}

std::optional<std::string> AppStateRecord::soundboard_address() const {
  if (auto joined = voice.voice_server.read()) return joined;
  return server.active_server.read();
}

std::optional<std::string> AppStateRecord::own_listen_producer() const {
  if (!streams.own_share_party.read() || !streams.own_share_producer.read()) return std::nullopt;
  auto own_id = voice_user_id();
  if (!own_id) return std::nullopt;
  const auto& hosts = streams.listen_hosts.read();
  auto found = hosts.find(*own_id);
  if (found == hosts.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> AppStateRecord::viewer_names(const std::string& producer_id) const {
  const auto& watching = streams.stream_viewers.read();
  auto found = watching.find(producer_id);
  if (found == watching.end()) return {};
  std::vector<std::string> names = found->second;
  for (auto& name : names)
    if (const auto* member = members.member(name)) name = member->username;
  return names;
}

}  // namespace kestrune::state
