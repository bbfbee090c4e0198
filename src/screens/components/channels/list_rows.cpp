/*
 * Sorts channel indexes into one bucket per distinct category id, then writes the buckets out
 * behind their category headers as a flat row list. Rows hold indexes rather than copies, so a row
 * and its key are meaningful only with the same lists the rows were built from.
 */
#include "components/channels/list_rows.hpp"

#include <string_view>
#include <unordered_map>

namespace kestrune::components::channels {

std::vector<ListRow> list_rows(const std::vector<models::Channel>& channels,
                               const std::vector<models::Category>& categories,
                               const std::set<std::string>& folded) {
  // Each category id names one bucket; two categories with the same id share it.
  std::unordered_map<std::string_view, std::size_t> bucket_of;
  bucket_of.reserve(categories.size());
  // The size is read before the insertion, so ids a, b, a give a = 0 and b = 1 while the repeat
  // adds nothing. The numbers stay dense, and each is a valid index into `buckets`.
  for (const auto& category : categories) bucket_of.try_emplace(category.id, bucket_of.size());
  std::vector<std::size_t> uncategorised;
  std::vector<std::vector<std::size_t>> buckets(bucket_of.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& category = channels[i].category_id;
    if (!category) {
      uncategorised.push_back(i);
    } else if (const auto found = bucket_of.find(*category); found != bucket_of.end()) {
      buckets[found->second].push_back(i);
    }
  }
  std::vector<ListRow> rows;
  rows.reserve(uncategorised.size() + categories.size() + channels.size());
  for (const std::size_t i : uncategorised) rows.push_back({ListRow::Kind::Channel, i});
  for (std::size_t k = 0; k < categories.size(); ++k) {
    rows.push_back({ListRow::Kind::Category, k});
    if (folded.contains(categories[k].id)) continue;
    for (const std::size_t i : buckets[bucket_of.at(categories[k].id)])
      rows.push_back({ListRow::Kind::Channel, i});
  }
  return rows;
}

std::string row_key(const ListRow& row, const std::vector<models::Channel>& channels,
                    const std::vector<models::Category>& categories) {
  // The prefix keeps a channel and a category with equal ids from sharing a key.
  return row.kind == ListRow::Kind::Channel ? "c" + channels[row.index].id : "g" + categories[row.index].id;
}

}  // namespace kestrune::components::channels
