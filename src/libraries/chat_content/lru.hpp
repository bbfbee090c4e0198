#pragma once
// A bounded cache of answers keyed by text: the least recently used entry
// goes first once it is full, and a failed answer is kept only for a while,
// so a URL that failed during an outage is tried again later.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrune::chat_content {

template <class V>
class LruCache {
 public:
  using Clock = std::chrono::steady_clock;

  LruCache(std::size_t capacity, Clock::duration retry_after)
      : capacity_(capacity), retry_after_(retry_after) {}

  // The stored answer, unless it is a failure older than the retry delay.
  [[nodiscard]] std::optional<V> find(const std::string& key, Clock::time_point now) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    auto entry = it->second;
    if (entry->failed && now - entry->stored >= retry_after_) {
      order_.erase(entry);
      index_.erase(it);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, entry);
    return entry->value;
  }

  // Stores (or replaces) the answer for `key`.
  void store(const std::string& key, V value, bool failed, Clock::time_point now) {
    if (capacity_ == 0) return;
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(value), failed, now});
    index_.emplace(key, order_.begin());
    while (order_.size() > capacity_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  [[nodiscard]] std::size_t size() const { return order_.size(); }

 private:
  struct Entry {
    std::string key;
    V value;
    bool failed = false;
    Clock::time_point stored;
  };
  std::size_t capacity_;
  Clock::duration retry_after_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace kestrune::chat_content
