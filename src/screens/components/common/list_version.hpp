#pragma once
// One version of a long list that a screen shows and searches (soundboard
// clips, custom emoji, sticker packs): a server may hold 100,000 of them, so
// the version is made once per change of the list and never at a render,
// and it copies nothing. `items` is the list where the state (or the screen's
// own signal) keeps it, good until the list's next change, which makes the
// next version before anything renders again: the memo runs before the
// renders of a flush, and readers see only the newest version. What the
// search needs of the names is made once per version, at its first search.
//
//   auto& versions = ui::use_hook([&] {   // once per component
//     return common::list_versions<models::CustomEmoji>(
//         [state] { return &state->chat.custom_emojis.read(); });
//   });
//   const auto& now = versions.read();     // the same object until the list changes
//   const auto& names = now->folded(common::lowered_names<models::CustomEmoji>);

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::common {

template <class T, class Folded = std::vector<std::string>>
class ListVersion {
 public:
  explicit ListVersion(const std::vector<T>& list) : items(list) {}
  ListVersion(const ListVersion&) = delete;
  ListVersion& operator=(const ListVersion&) = delete;

  const std::vector<T>& items;

  // What `fold(items)` gives (the names as a search compares them), made at
  // the first call on this version: opening a screen folds nothing.
  template <class Fold>
  [[nodiscard]] const Folded& folded(Fold&& fold) const {
    if (!folded_) folded_.emplace(std::forward<Fold>(fold)(items));
    return *folded_;
  }

 private:
  mutable std::optional<Folded> folded_;
};

// The positions into a version's items that a grid shows: every item in
// order (a tab of the whole list, made without walking it), or those a
// search or a view found.
class Positions {
 public:
  Positions() = default;
  [[nodiscard]] static Positions every(std::size_t count) {
    Positions p;
    p.count_ = count;
    return p;
  }
  [[nodiscard]] static Positions listed(std::vector<std::size_t> found) {
    Positions p;
    p.count_ = found.size();
    p.listed_ = std::move(found);
    return p;
  }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t operator[](std::size_t i) const { return listed_ ? (*listed_)[i] : i; }
  bool operator==(const Positions&) const = default;

 private:
  std::size_t count_ = 0;
  std::optional<std::vector<std::size_t>> listed_;  // none: every position below count_
};

// Each item's `name` lower-cased, in order.
template <class T>
[[nodiscard]] std::vector<std::string> lowered_names(const std::vector<T>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(base::unicode::lower(item.name));
  return out;
}

// A memo of the versions of the list that `source()` points at, read with
// tracked reads: a new version when what it read changes, and only then.
// Made once per component (in `ui::use_hook`, not `ui::use_memo`, which
// computes again after every render).
template <class T, class Folded = std::vector<std::string>, class Source>
[[nodiscard]] ui::Memo<std::shared_ptr<const ListVersion<T, Folded>>> list_versions(Source source) {
  return ui::Memo<std::shared_ptr<const ListVersion<T, Folded>>>(
      [source] { return std::make_shared<const ListVersion<T, Folded>>(*source()); });
}

}  // namespace kestrune::components::common
