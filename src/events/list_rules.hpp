#pragma once
// The few ways events change the open server's lists. Records are identified
// by their `id` text, compared byte for byte; a lookup takes the record
// nearest the front, a removal removes every match.

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/reactive.hpp"

namespace kestrune::events::lists {

template <class T>
[[nodiscard]] T* first_by_id(std::vector<T>& list, std::string_view id) {
  auto it = std::ranges::find_if(list, [&](const T& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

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

// Changes the first record with the id in place; without one the signal is
// not written, so nobody is notified.
template <class T, class F>
void change_first(const ui::Signal<std::vector<T>>& list, std::string_view id, F&& change) {
  if (!has_id(list.peek(), id)) return;
  auto guard = list.write();
  std::forward<F>(change)(*first_by_id(*guard, id));
}

}  // namespace kestrune::events::lists
