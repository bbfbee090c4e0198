/*
 * Builds member rows by moving account entries into them, from a whole list or from a single
 * announcement.
 */
#include "models/user.hpp"

#include <utility>

namespace kestrune::models {

std::string default_status() { return "online"; }

OnlineUser OnlineUser::from_entry(UserEntry entry) { return OnlineUser{std::move(entry)}; }

OnlineUser OnlineUser::announced(std::string id, std::string username, std::string role, bool mobile) {
  UserEntry entry;
  entry.id = std::move(id);
  entry.username = std::move(username);
  entry.role = std::move(role);
  entry.online = true;
  // Set by hand because a fresh UserEntry has an empty status; the "online" default in `describe`
  // applies only to JSON.
  entry.status = default_status();
  entry.mobile = mobile;
  return from_entry(std::move(entry));
}

std::vector<OnlineUser> member_rows(std::vector<UserEntry> entries) {
  std::vector<OnlineUser> rows;
  rows.reserve(entries.size());
  // Moves out of the by-value parameter, keeping order and duplicates.
  for (auto& entry : entries) rows.push_back(OnlineUser::from_entry(std::move(entry)));
  return rows;
}

}  // namespace kestrune::models
