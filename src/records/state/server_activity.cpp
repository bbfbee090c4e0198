/*
 * Builds one server's voice record from its channel and user lists, removes channels and users
 * from it, and turns it into the sorted list of occupied channels. The two removals change only
 * the maps for voice, so somebody who leaves a channel keeps their name and status. The free
 * functions store or drop a whole record under its server's address.
 */
#include "state/server_activity.hpp"

#include <algorithm>

namespace kestrune::state::server_activity {

void ServerActivity::channel_deleted(const std::string& channel_id) {
  voice_channels.erase(channel_id);
  std::erase_if(in_voice, [&](const auto& entry) { return entry.second == channel_id; });
}

void ServerActivity::left(const std::string& user_id, const std::optional<std::string>& channel_id) {
  auto it = in_voice.find(user_id);
  if (it == in_voice.end()) return;
  // A leave for a channel the user has already moved out of is ignored: with the user in B, a late
  // leave for A changes nothing.
  if (channel_id && it->second != *channel_id) return;
  in_voice.erase(it);
}

std::vector<std::pair<std::string, std::vector<std::string>>> ServerActivity::occupied() const {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [user, channel] : in_voice) {
    if (voice_channels.contains(channel)) groups[channel].push_back(user);
  }
  struct Group {
    // Points into voice_channels, which this method never changes, so it stays valid until the
    // names are copied out.
    const std::string* name;
    std::int64_t position;
    std::vector<std::string> users;
  };
  std::vector<Group> ordered;
  for (auto& [channel, users] : groups) {
    const auto& [name, position] = voice_channels.at(channel);
    ordered.push_back({&name, position, std::move(users)});
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Group& a, const Group& b) {
    if (a.position != b.position) return a.position < b.position;
    return *a.name < *b.name;
  });
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  out.reserve(ordered.size());
  for (auto& g : ordered) out.emplace_back(*g.name, std::move(g.users));
  return out;
}

ServerActivity snapshot(const std::vector<models::Channel>& channels,
                        const std::vector<models::UserEntry>& users) {
  ServerActivity record;
  for (const auto& channel : channels) {
    if (channel.kind == "voice") record.voice_channels[channel.id] = {channel.name, channel.position};
  }
  for (const auto& user : users) {
    // Needs the channel loop to have run first. A user in an unlisted channel is left out of
    // in_voice but still becomes a member.
    if (user.voice_channel_id && record.voice_channels.contains(*user.voice_channel_id))
      record.in_voice[user.id] = *user.voice_channel_id;
    if (user.online) record.statuses[user.id] = user.status;
    record.members[user.id] = {user.username, user.has_avatar};
  }
  return record;
}

void set_snapshot(const Field<ByServer>& activity, const std::string& address,
                  const std::vector<models::Channel>& channels, const std::vector<models::UserEntry>& users) {
  auto record = snapshot(channels, users);
  activity.update([&](ByServer& all) { all[address] = std::move(record); });
}

void forget(const Field<ByServer>& activity, const std::string& address) {
  if (!activity.peek().contains(address)) return;
  activity.update([&](ByServer& all) { all.erase(address); });
}

}  // namespace kestrune::state::server_activity
