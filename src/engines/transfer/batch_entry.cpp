/*
 * Decodes a file list's JSON array into entries, passing on just the message of a decoding error.
 */
#include "transfer/batch_entry.hpp"

#include "json/read.hpp"

namespace kestrune::transfer::batch {

Result<std::vector<Entry>> read_entries(const nlohmann::json& entries) {
  auto list = json::from_value<std::vector<Entry>>(entries);
  if (!list) return fail(list.error().message());
  return std::move(*list);
}

}  // namespace kestrune::transfer::batch
