/*
 * Keeps names in two layers, a map of changes laid over a shared immutable one, with lookups
 * trying the changes first.
 */
#include "state/emoji_names.hpp"

namespace kestrune::state {

EmojiNames::EmojiNames(Map all) : all_(std::make_shared<const Map>(std::move(all))), size_(all_->size()) {}

EmojiNames::EmojiNames(const EmojiNames& before, const Map& changed)
    : all_(before.all_), changed_(before.changed_), size_(before.size_) {
  for (const auto& [id, name] : changed) {
    // Only an id in neither layer counts: 3 names, then one rename and one addition, give 4.
    if (!before.find(id)) ++size_;
    changed_.insert_or_assign(id, name);
  }
}

const std::string* EmojiNames::find(const std::string& id) const {
  if (auto at = changed_.find(id); at != changed_.end()) return &at->second;
  if (!all_) return nullptr;
  auto at = all_->find(id);
  return at == all_->end() ? nullptr : &at->second;
}

bool EmojiNames::operator==(const EmojiNames& other) const {
  // With equal sizes and distinct ids, finding each of these names in `other` leaves none over
  // there.
  if (size_ != other.size_) return false;
  bool same = true;
  for_each([&](const std::string& id, const std::string& name) {
    if (!same) return;
    const std::string* theirs = other.find(id);
    same = theirs && *theirs == name;
  });
  return same;
}

}  // namespace kestrune::state
