#pragma once
// The custom emoji's names by id, as every message row, pin and search
// result looks them up. A server may hold 100,000 emoji, and each change of
// the list makes another map for the readers to tell apart: a new one
// shares the map of all the names with the one before and holds the few it
// added or renamed beside it, so one emoji added copies one name.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrune::state {

class EmojiNames {
 public:
  using Map = std::unordered_map<std::string, std::string>;

  EmojiNames() = default;
  explicit EmojiNames(Map all);
  EmojiNames(std::initializer_list<Map::value_type> all) : EmojiNames(Map(all)) {}
  // `before` with `changed` (id -> name) added or renamed.
  EmojiNames(const EmojiNames& before, const Map& changed);

  // The name of the emoji `id`, or null.
  [[nodiscard]] const std::string* find(const std::string& id) const;
  [[nodiscard]] std::size_t size() const { return size_; }
  // The names added or renamed since the map of all the names was made.
  [[nodiscard]] const Map& changed() const { return changed_; }
  // Whether both stand on one map of all the names: then their difference
  // is in their changed() alone.
  [[nodiscard]] bool shares_all_with(const EmojiNames& other) const { return all_ && all_ == other.all_; }

  template <class F>
  void for_each(F&& f) const {
    for (const auto& [id, name] : changed_) f(id, name);
    if (all_)
      for (const auto& [id, name] : *all_)
        if (!changed_.contains(id)) f(id, name);
  }

  // The same names for the same ids.
  bool operator==(const EmojiNames& other) const;

 private:
  std::shared_ptr<const Map> all_;
  Map changed_;
  std::size_t size_ = 0;
};

}  // namespace kestrune::state
