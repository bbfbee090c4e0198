#pragma once
// The test server's one source of chance: splitmix64 over a fixed seed, so
// the same seed gives the same server on every machine and compiler (the
// standard distributions are not specified bit for bit, so none is used).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrune::testing::test_server {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n (n > 0); the tiny modulo bias does not matter here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // lo <= result <= hi
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // True `in` times out of `of`.
  bool chance(std::size_t in, std::size_t of) { return below(of) < in; }

  // One element of a non-empty array or container.
  template <class Items>
  const auto& pick(const Items& items) {
    return items[below(std::size(items))];
  }

  // A random version-4 UUID in its lower-case text form: the server's ids.
  std::string uuid();
  // Eight letters and digits that cannot be mistaken for each other: an invite code.
  std::string invite_code();

 private:
  std::uint64_t state_;
};

// A stable 64-bit hash of a text (FNV-1a), for values derived from an id.
[[nodiscard]] std::uint64_t hash_text(std::string_view text);

}  // namespace kestrune::testing::test_server
