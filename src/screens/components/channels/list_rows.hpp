#pragma once
// The channel list as the rows it draws, built in one pass over the channels:
// a server may hold thousands of channels in hundreds of categories, and
// only the rows in view are rendered.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "models/channel.hpp"

namespace kestrune::components::channels {

// One row of the list: a channel, or the header of a category.
struct ListRow {
  enum class Kind : std::uint8_t { Channel, Category };
  Kind kind = Kind::Channel;
  std::size_t index = 0;  // into the channel or the category list
  bool operator==(const ListRow&) const = default;
};

// The rows in drawing order: the channels without a category, then each
// category's header followed by its channels unless the category is folded,
// every group in the order of `channels`. A channel whose category is not
// in `categories` has no row.
[[nodiscard]] std::vector<ListRow> list_rows(const std::vector<models::Channel>& channels,
                                             const std::vector<models::Category>& categories,
                                             const std::set<std::string>& folded);

// The row's key in the virtual list: "c" and the channel id, or "g" and the category id.
[[nodiscard]] std::string row_key(const ListRow& row, const std::vector<models::Channel>& channels,
                                  const std::vector<models::Category>& categories);

}  // namespace kestrune::components::channels
