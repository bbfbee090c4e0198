#pragma once
// The few ways events change the open server's lists that keep no index of
// their own (the members and roles do: state/member_index.hpp). Records are
// identified by their `id` text, compared byte for byte; a lookup takes the
// record nearest the front, a removal removes every match.

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::events::lists {

template <class T>
[[nodiscard]] T* first_by_id(std::vector<T>& list, std::string_view id) {
  auto it = std::ranges::find_if(list, [&](const T& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// The positions of a list's records by id, made on the first lookup of a
// burst of events: a storm of updates to a list of 100,000 records costs one
// pass over it, not one pass an update. Events that add or remove records
// call forget(); a position is used only while it still holds its id.
template <class T>
class IdPositions {
 public:
  // The first record with the id, as first_by_id finds it.
  [[nodiscard]] T* find(std::vector<T>& list, std::string_view id) {
    if (!built_ || size_ != list.size() || data_ != list.data()) build(list);
    auto at = at_.find(std::string(id));
    if (at == at_.end()) return nullptr;
    if (at->second < list.size() && list[at->second].id == id) return &list[at->second];
    build(list);  // moved by a change this index did not hear of
    at = at_.find(std::string(id));
    return at == at_.end() ? nullptr : &list[at->second];
  }
  void forget() { built_ = false; }

 private:
  void build(const std::vector<T>& list) {
    at_.clear();
    at_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) at_.try_emplace(list[i].id, i);
    size_ = list.size();
    data_ = list.data();
    built_ = true;
  }

  std::unordered_map<std::string, std::size_t> at_;
  std::size_t size_ = 0;
  const T* data_ = nullptr;  // a list replaced whole is indexed again
  bool built_ = false;
};

template <class T>
[[nodiscard]] bool has_id(const std::vector<T>& list, std::string_view id) {
  return std::ranges::any_of(list, [&](const T& r) { return r.id == id; });
}

// Appends `record` when no record has its id; true when it was appended.
template <class T>
bool insert_if_absent(std::vector<T>& list, T record) {
  if (first_by_id(list, record.id)) return false;
  list.push_back(std::move(record));
  return true;
}

// Replaces the first record with the id whole, or appends.
template <class T>
void upsert(std::vector<T>& list, T record) {
  if (T* found = first_by_id(list, record.id))
    *found = std::move(record);
  else
    list.push_back(std::move(record));
}

// Replaces the first record with the id; an unknown id adds nothing.
template <class T>
bool replace_if_present(std::vector<T>& list, T record) {
  T* found = first_by_id(list, record.id);
  if (!found) return false;
  *found = std::move(record);
  return true;
}

template <class T>
void remove_by_id(std::vector<T>& list, std::string_view id) {
  std::erase_if(list, [&](const T& r) { return r.id == id; });
}

// Stable, so records of equal position keep their order.
template <class T>
void sort_by_position(std::vector<T>& list) {
  std::ranges::stable_sort(list, {}, &T::position);
}

}  // namespace kestrune::events::lists
