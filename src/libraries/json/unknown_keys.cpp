/*
 * Keeps the members in a plain vector and looks keys up by a linear scan, so insertion order
 * survives and a key that set replaces stays at its old place.
 */
#include "json/unknown_keys.hpp"

#include <algorithm>

namespace kestrune::json {

namespace {

auto find(std::vector<std::pair<std::string, nlohmann::json>>& members, const std::string& key) {
  return std::ranges::find(members, key, &std::pair<std::string, nlohmann::json>::first);
}

}  // namespace

void UnknownKeys::set(std::string key, nlohmann::json value) {
  if (auto it = find(members, key); it != members.end()) {
    it->second = std::move(value);
    return;
  }
  members.emplace_back(std::move(key), std::move(value));
}

void UnknownKeys::take_from(const UnknownKeys& other) {
  for (const auto& [key, value] : other.members) set(key, value);
}

void UnknownKeys::add_missing(const UnknownKeys& other) {
  // A key repeated in `other` is added once, with its first value: the scan finds it the second
  // time.
  for (const auto& [key, value] : other.members)
    if (find(members, key) == members.end()) members.emplace_back(key, value);
}

}  // namespace kestrune::json
