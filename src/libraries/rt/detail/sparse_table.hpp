#pragma once
// Hash tables of live tasks and timers grow to the size of the largest burst
// and would keep that many buckets for ever; they give them back once they
// are mostly empty. Amortised: after a shrink the table must lose most of
// its entries again before the next one.

#include <cstddef>

namespace kestrune::rt::detail {

template <class Table>
void give_back_buckets(Table& table) {
  constexpr std::size_t kSmall = 256;
  if (table.bucket_count() > kSmall && table.size() * 8 < table.bucket_count()) table.rehash(0);
}

}  // namespace kestrune::rt::detail
