#pragma once
// Lookups over the open server's member list and roles, so that a message
// row, a voice member or a card finds its member, name, avatar or role
// colour without walking a list that holds 100,000 members on a large
// server. A lookup is built from one value of its list and never changed:
// the next value of the list gets the same lookup back when the ids (and the
// names) stand as they did, or a new one.
//
// The members state keeps one of each in a memo (members_state.hpp); what a
// lookup finds is checked against the list before it is used.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/channel.hpp"
#include "models/user.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state {

// User id -> user name.
using NameMap = std::map<std::string, std::string>;

// Hashes string keys and views alike, so a view finds a string key as it is.
struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

struct MemberLookup {
  MemberLookup() = default;
  MemberLookup(const MemberLookup&) = delete;  // `first` views this object's own keys
  MemberLookup& operator=(const MemberLookup&) = delete;

  // The lookup of `rows`: `previous` itself while `rows` hold the same ids in
  // the same places with the same names (a presence, an avatar or a role
  // change), else one built anew.
  [[nodiscard]] static std::shared_ptr<const MemberLookup> of(const std::vector<models::OnlineUser>& rows,
                                                              std::shared_ptr<const MemberLookup> previous);

  // The position of the first member with the id in the list it was built from.
  [[nodiscard]] std::optional<std::size_t> position(std::string_view id) const;

  // Id -> name of the first member with each id.
  NameMap names;
  // Id (a key of `names`) -> position of its first member.
  std::unordered_map<std::string_view, std::size_t> first;
  // Per position of the list: its entry of `names` and whether it is the
  // first member with its id; what tells an unchanged list from a changed one.
  struct Slot {
    const NameMap::value_type* entry = nullptr;
    bool first = false;
  };
  std::vector<Slot> slots;
};

struct RoleLookup {
  RoleLookup() = default;
  RoleLookup(const RoleLookup&) = delete;  // `slots` point at this object's own keys
  RoleLookup& operator=(const RoleLookup&) = delete;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The lookup of `roles`: `previous` itself while the ids stand in the same
  // places (a colour, a name or a permission changed), else one built anew.
  [[nodiscard]] static std::shared_ptr<const RoleLookup> of(const std::vector<models::Role>& roles,
                                                            std::shared_ptr<const RoleLookup> previous);

  // The position of the first role with the id, or kNone.
  [[nodiscard]] std::size_t position(std::string_view id) const;

  // Id -> position of its first role.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> first;
  // Per position: its key of `first` and the next position with the same id (kNone at the last).
  struct Slot {
    const std::string* id = nullptr;
    std::size_t next_same = kNone;
  };
  std::vector<Slot> slots;
};

// A memo of the lookup of each value of the list: recomputed once per change,
// it hands the same lookup back (and notifies nobody) while that still holds.
[[nodiscard]] ui::Memo<std::shared_ptr<const MemberLookup>> member_lookup_memo(
    ui::Signal<std::vector<models::OnlineUser>> rows);
[[nodiscard]] ui::Memo<std::shared_ptr<const RoleLookup>> role_lookup_memo(
    ui::Signal<std::vector<models::Role>> roles);

}  // namespace kestrune::state
