#pragma once
// A form field over a record that others may change while the form is open
// (a role, the server's name, the user's own profile). The field holds only
// what the user typed, or nothing, and otherwise reads through to the record
// as it is now: a pushed change shows in every field the user left alone,
// never counts as the user's own change and is never sent back. A field the
// user did change keeps their value until they save or reset.
//
//   const auto name = common::use_draft_field(role.name);
//   input({value(name.shown(role.name)), on_input([name](ui::Event& e) { name.set(e.value()); })});
//   const bool dirty = name.own() && trim(*name.own()) != role.name;
//
// After a save the form calls `saved` with what it sent and the record as it
// was when the user clicked: the field keeps showing the saved value (no
// flicker back to the old one while the server's answer and push travel) and
// follows the record again as soon as the record moves.

#include <optional>
#include <utility>

#include "ui/hooks.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::common {

template <class T>
class DraftField {
 public:
  // The user's value; `saved_over` is set once it was saved, holding the
  // record it was saved over.
  struct Edit {
    T value;
    std::optional<T> saved_over;
    bool operator==(const Edit&) const = default;
  };

  DraftField() = default;
  explicit DraftField(ui::Signal<std::optional<Edit>> edit) : edit_(std::move(edit)) {}

  // What the field shows over `record` (a tracked read).
  [[nodiscard]] T shown(const T& record) const { return pick(edit_.read(), record); }
  // The same for handlers, untracked.
  [[nodiscard]] T shown_now(const T& record) const { return pick(edit_.peek(), record); }

  // The user's unsaved value, when they changed the field (a tracked read).
  [[nodiscard]] std::optional<T> own() const { return unsaved(edit_.read()); }
  // The same for handlers, untracked.
  [[nodiscard]] std::optional<T> own_now() const { return unsaved(edit_.peek()); }

  void set(T value) const { edit_.set(Edit{std::move(value), std::nullopt}); }
  // Back to the record as it is now.
  void reset() const {
    if (edit_.peek()) edit_.set(std::nullopt);
  }
  // `sent` was saved over `record_then`; an edit made since stays the user's.
  void saved(const T& sent, const T& record_then) const {
    const auto& edit = edit_.peek();
    if (edit && !edit->saved_over && edit->value == sent) edit_.set(Edit{sent, record_then});
  }
  // What a save takes along: the user's value (if any) and the record it
  // goes over, so that `saved` can be told once the server took it.
  struct Pending {
    std::optional<T> value;
    T record;
  };
  [[nodiscard]] Pending pending(const T& record) const { return {own_now(), record}; }
  void saved(const Pending& p) const {
    if (p.value) saved(*p.value, p.record);
  }
  // The save failed or was refused: back to the record, unless the user
  // changed the field again meanwhile.
  void refused(const Pending& p) const {
    const auto& edit = edit_.peek();
    if (p.value && edit && !edit->saved_over && edit->value == *p.value) edit_.set(std::nullopt);
  }
  // A saved value lets go once the record has moved on.
  void follow(const T& record) const {
    const auto& edit = edit_.peek();
    if (edit && edit->saved_over && *edit->saved_over != record) edit_.set(std::nullopt);
  }

  bool operator==(const DraftField&) const = default;

 private:
  static T pick(const std::optional<Edit>& edit, const T& record) {
    if (!edit || (edit->saved_over && *edit->saved_over != record)) return record;
    return edit->value;
  }
  static std::optional<T> unsaved(const std::optional<Edit>& edit) {
    if (!edit || edit->saved_over) return std::nullopt;
    return edit->value;
  }

  ui::Signal<std::optional<Edit>> edit_;
};

// A draft field of the rendering component over `record`, the record's value
// for it at this render.
template <class T>
[[nodiscard]] DraftField<T> use_draft_field(const T& record) {
  const DraftField<T> field(ui::use_signal(std::optional<typename DraftField<T>::Edit>{}));
  ui::use_effect([field, record] { field.follow(record); }, record);
  return field;
}

// The same for a form that a larger component opens and closes (the channel
// list's edit forms): it is given the record at each read and resets the
// field each time the form opens.
template <class T>
[[nodiscard]] DraftField<T> use_draft_field() {
  return DraftField<T>(ui::use_signal(std::optional<typename DraftField<T>::Edit>{}));
}

}  // namespace kestrune::components::common
