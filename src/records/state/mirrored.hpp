#pragma once
// A signal with an atomic copy for the audio threads, which cannot read
// signals. Every write goes through here and stores the copy before the
// signal's readers hear of it, so the two never disagree and no caller keeps
// them in step by hand.
//
//   MirroredSignal<bool> muted{false};
//   muted.set(true);            // the signal and muted.mirror() both read true
//   start_session(muted.mirror());   // the session thread loads it every frame

#include <atomic>
#include <memory>
#include <utility>

#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state {

// `Mirror` is the engine's side: built from the first value, stored with store().
template <class T, class Mirror = std::atomic<T>>
class MirroredSignal {
 public:
  explicit MirroredSignal(T first) : mirror_(std::make_shared<Mirror>(first)), signal_(std::move(first)) {}

  [[nodiscard]] const T& read() const { return signal_.read(); }
  [[nodiscard]] T get() const { return signal_.get(); }
  [[nodiscard]] const T& peek() const { return signal_.peek(); }
  [[nodiscard]] ui::ReadSignal<T> reader() const { return signal_; }

  void set(T value, WriteSite = {}) const {
    mirror_->store(value);
    signal_.set(std::move(value));
  }
  // Changes the value in place; the mirror takes the result before the
  // readers hear of it.
  template <class F>
  void update(F&& change, WriteSite = {}) const {
    auto value = signal_.write();
    std::forward<F>(change)(*value);
    mirror_->store(*value);
  }

  // Shared with the threads that load it; the UI thread writes only through set().
  [[nodiscard]] const std::shared_ptr<Mirror>& mirror() const { return mirror_; }

  bool operator==(const MirroredSignal&) const = default;

 private:
  std::shared_ptr<Mirror> mirror_;
  ui::Signal<T> signal_;
};

// A mirrored field that is also a key of prefs.json (set_pref/edit_pref).
template <class T, class Mirror = std::atomic<T>>
class MirroredPref : public MirroredSignal<T, Mirror> {
 public:
  using MirroredSignal<T, Mirror>::MirroredSignal;
  static constexpr bool is_pref = true;
  bool operator==(const MirroredPref&) const = default;
};

}  // namespace kestrune::state
