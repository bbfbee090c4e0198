#pragma once
// Event handlers passed to components as props.
//
// A Callback compares by identity, so props holding the same callback stay
// equal and skip a re-render. `use_callback` keeps one identity for the life
// of the component and swaps in the newest closure on every render, so the
// child always calls the handler its parent gave last.
//
// A callback's work belongs to the component that created it: while it runs
// (from a child's listener, effect or task) that component's scope is
// current, so a save it spawns outlives the menu that called it. Once that
// component has unmounted, calling the callback does nothing.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "ui/capture_check.hpp"
#include "ui/reactive.hpp"

namespace kestrune::ui {

template <class... Args>
class Callback {
 public:
  Callback() = default;
  // Explicit: a lambda made anew in each render would be a new identity each
  // time and render the child again (every row of a list for one append);
  // give children the callbacks of use_callback.
  template <class F>
    requires(std::is_invocable_v<F&, Args...> && !std::is_same_v<std::decay_t<F>, Callback>)
  explicit Callback(F f)
      : slot_(std::make_shared<Slot>(checked(std::move(f)), detail::ScopeHandle::current())) {}

  void operator()(Args... args) const {
    if (!slot_ || !slot_->fn) return;
    detail::ScopeHandle::Enter in_owner(slot_->owner);
    if (!in_owner.ok()) return;  // its component is gone, and with it everything the handler refers to
    auto fn = slot_->fn;         // the handler may replace itself while it runs
    fn(std::forward<Args>(args)...);
  }
  [[nodiscard]] explicit operator bool() const { return slot_ && slot_->fn; }
  bool operator==(const Callback& other) const { return slot_ == other.slot_; }

  // Keeps this identity and calls `f` from now on.
  template <class F>
  void replace(F f) const {
    if (slot_) slot_->fn = checked(std::move(f));
  }

 private:
  template <class F>
  static std::function<void(Args...)> checked(F f) {
    detail::check_captures(f, "a callback");
    return std::function<void(Args...)>(std::move(f));
  }
  struct Slot {
    std::function<void(Args...)> fn;
    detail::ScopeHandle owner;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace kestrune::ui
