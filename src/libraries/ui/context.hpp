#pragma once
// The stored form of a context value: the value and a version signal, so
// that components reading it render again when the provider gives a new one.

#include <concepts>
#include <cstdint>
#include <utility>

#include "ui/reactive.hpp"

namespace kestrune::ui::detail {

template <class T>
struct ContextCell {
  ContextCell(Scope& owner, T v) : value(std::move(v)), version(owner, 0) {}

  // A tracked read: the reader renders again after the next change.
  [[nodiscard]] const T& read() const {
    (void)version.read();
    return value;
  }
  // Takes `next`; readers hear of it unless it equals the current value.
  void update(T next) {
    if constexpr (std::equality_comparable<T>) {
      if (value == next) return;
    }
    value = std::move(next);
    version.set(version.peek() + 1);
  }

  T value;
  Signal<std::uint64_t> version;
};

}  // namespace kestrune::ui::detail
