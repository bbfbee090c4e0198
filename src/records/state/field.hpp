#pragma once
// The field type of the domain records: a signal whose reads are open to
// every layer and whose writes are not open to the screens. A screen reads a
// field (get, read, peek, with) or takes its read half (reader(), or a
// ui::ReadSignal parameter); it changes a record through the record's
// methods or the control layer's actions, and a preference through
// set_pref/edit_pref. A write spelled in a file under src/screens/ does not
// compile, so the rule is kept by the build rather than by review:
//
//   s->prefs.clock_24h.get();                 // anywhere
//   s->chat.messages.set({});                 // records, control, app; a screen fails to build
//   state::set_pref(s->prefs.clock_24h, on);  // anywhere: the preferences' one way in
//
// The check reads the written site's file name at compile time (a consteval
// default argument), so it costs nothing when the program runs: a field is
// its signal handle, two words.

#include <source_location>
#include <string_view>
#include <utility>

#include "ui/reactive.hpp"
#include "ui/read_signal.hpp"

namespace kestrune::state {

namespace detail {

// Not constexpr on purpose: reaching it in a constant evaluation is the build error.
inline void screens_change_records_through_methods_actions_or_set_pref() {}

// The screens' module folder, as the include trees name it.
inline constexpr std::string_view kScreensModule = "components";

// A file of the screens: under src/screens/, or a screen's header reached
// through a module's include tree (include/<module>/components/...).
[[nodiscard]] consteval bool written_in_a_screen(std::string_view file) {
  if (file.find("src/screens/") != std::string_view::npos) return true;
  constexpr std::string_view tree = "include/";
  for (auto at = file.find(tree); at != std::string_view::npos; at = file.find(tree, at + 1)) {
    const std::string_view rest = file.substr(at + tree.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = rest.substr(slash + 1);
    if (folder.starts_with(kScreensModule) && folder.substr(kScreensModule.size()).starts_with('/'))
      return true;
  }
  return false;
}

}  // namespace detail

// Where a write to a record is spelled: taken as a default argument, so it is
// the caller's line. Building it for a line in a screen fails to compile.
struct WriteSite {
  // NOLINTNEXTLINE(google-explicit-constructor)
  consteval WriteSite(std::source_location at = std::source_location::current()) {
    if (detail::written_in_a_screen(at.file_name()))
      detail::screens_change_records_through_methods_actions_or_set_pref();
  }
};

template <class T>
class Field : public ui::ReadSignal<T> {
 public:
  Field() = default;  // names no value; every use throws
  explicit Field(T initial) : ui::ReadSignal<T>(ui::Signal<T>(std::move(initial))) {}

  // The reads are the read half's, open to all; the field is its own read half.
  [[nodiscard]] ui::ReadSignal<T> reader() const { return *this; }

  // The write half, closed to the screens.
  void set(T value, WriteSite = {}) const { this->handle().set(std::move(value)); }
  [[nodiscard]] ui::WriteGuard<T> write(WriteSite = {}) const { return this->handle().write(); }
  template <class F>
  void update(F&& change, WriteSite = {}) const {
    this->handle().update(std::forward<F>(change));
  }
  // The writable handle, for code that keeps it (a task, a helper that takes a ui::Signal).
  [[nodiscard]] ui::Signal<T> signal(WriteSite = {}) const { return this->handle(); }

  bool operator==(const Field&) const = default;
};

// A field that mirrors a key of prefs.json: the user changes it directly from
// the settings and the panels, through set_pref/edit_pref.
template <class T>
class Pref : public Field<T> {
 public:
  using Field<T>::Field;
  static constexpr bool is_pref = true;
  bool operator==(const Pref&) const = default;
};

template <class F>
concept PrefField = F::is_pref;

// The one way a screen changes a preference; the preferences' writer saves it.
template <PrefField F, class V>
void set_pref(const F& pref, V&& value) {
  pref.set(std::forward<V>(value));
}
template <PrefField F, class Change>
void edit_pref(const F& pref, Change&& change) {
  pref.update(std::forward<Change>(change));
}

}  // namespace kestrune::state
