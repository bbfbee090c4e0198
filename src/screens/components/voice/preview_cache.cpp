/*
 * Keeps preview images in a map whose every access takes the mutex. Time comes in from the caller
 * as `now`, so lookup and purge both measure age with age_at and read no clock themselves.
 */
#include "components/voice/preview_cache.hpp"

#include "base/base64.hpp"

namespace kestrune::components::voice::preview_cache {

namespace {

// An entry fetched after `now` gets age zero instead of a negative one, so it counts as new and
// survives the purge.
rt::Duration age_at(rt::Instant fetched, rt::Instant now) {
  return now > fetched ? now - fetched : rt::Duration::zero();
}

}  // namespace

std::optional<Hit> PreviewCache::fresh(std::string_view address, std::string_view producer_id,
                                       rt::Instant now) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::pair{std::string(address), std::string(producer_id)});
  if (found == entries_.end()) return std::nullopt;
  const rt::Duration age = age_at(found->second.fetched, now);
  // At exactly 15 s the image is already a miss, but the entry stays in the map until a later
  // store finds it 60 s old.
  if (age >= kFresh) return std::nullopt;
  return Hit{found->second.uri, age};
}

void PreviewCache::store(const std::string& address, const std::string& producer_id, std::string uri,
                         rt::Instant now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return age_at(entry.second.fetched, now) >= kKept; });
  entries_.insert_or_assign(std::pair{address, producer_id}, Entry{now, std::move(uri)});
}

std::size_t PreviewCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

PreviewCache& shared() {
  static PreviewCache cache;
  return cache;
}

std::string data_uri(std::string_view jpeg) { return "data:image/jpeg;base64," + base::base64::encode(jpeg); }

}  // namespace kestrune::components::voice::preview_cache
