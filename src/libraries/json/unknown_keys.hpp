#pragma once
// The members of an object that its record does not declare, kept in their
// order so that a read-modify-write passes on what a newer version wrote.
// A record keeps them when its declaration names the member that holds them:
//
//   struct Prefs { ...; json::UnknownKeys unknown; };
//   constexpr auto describe(json::Type<Prefs>) {
//     return json::record<Prefs>("Prefs", ...fields...).keeping_unknown_keys(&Prefs::unknown);
//   }
//
// Reading fills it (a key given twice keeps its last value); writing puts the
// members after the declared keys. Only the object form carries them.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::json {

struct UnknownKeys {
  std::vector<std::pair<std::string, nlohmann::json>> members;

  [[nodiscard]] bool empty() const { return members.empty(); }
  // Sets the member `key`, in place when it is there already, else at the end.
  void set(std::string key, nlohmann::json value);
  // Takes every member of `other`: its values replace those of the same key,
  // members only this side has stay.
  void take_from(const UnknownKeys& other);
  // Adds the members of `other` whose key is not here yet.
  void add_missing(const UnknownKeys& other);

  bool operator==(const UnknownKeys&) const = default;
};

}  // namespace kestrune::json
