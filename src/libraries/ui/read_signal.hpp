#pragma once
// The read half of a signal: the same handle, with only the reads. What a
// signal's owner hands to code that may watch the value but must not change
// it; it costs what the signal costs (two words, no indirection).
//
//   ui::ReadSignal<int> seen = count;   // any signal gives its read half
//   seen.get();                         // tracked read
//   seen.peek();                        // untracked read
//   // seen.set(3);                     // no such member

#include <utility>

#include "ui/reactive.hpp"

namespace kestrune::ui {

template <class T>
class ReadSignal {
 public:
  ReadSignal() = default;  // names no value; every read throws
  // Implicit: handing out the read half of a signal is always allowed.
  ReadSignal(Signal<T> signal) : signal_(signal) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const T& read() const { return signal_.read(); }
  [[nodiscard]] T get() const { return signal_.get(); }
  [[nodiscard]] T operator()() const { return signal_.get(); }
  template <class F>
  decltype(auto) with(F&& f) const {
    return signal_.with(std::forward<F>(f));
  }
  [[nodiscard]] const T& peek() const { return signal_.peek(); }
  [[nodiscard]] bool valid() const { return signal_.valid(); }

  bool operator==(const ReadSignal&) const = default;

 protected:
  // For a type that adds writes of its own on top of the reads.
  [[nodiscard]] const Signal<T>& handle() const { return signal_; }

 private:
  Signal<T> signal_;
};

}  // namespace kestrune::ui
