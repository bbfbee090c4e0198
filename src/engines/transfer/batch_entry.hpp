#pragma once
// One entry of a batch's file list as it travels: "p" the path relative to
// the shared root with "/" separators, "s" the size (absent for a folder),
// "m" the modification time in whole seconds (absent when unknown). Null
// reads as absent; the array form [p, s, m] must hold all three.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/record.hpp"

namespace kestrune::transfer::batch {

struct Entry {
  std::string p;
  std::optional<std::uint64_t> s;
  std::optional<std::uint64_t> m;
  bool operator==(const Entry&) const = default;
};

constexpr auto describe(json::Type<Entry>) {
  return json::record<Entry>("Entry", json::required("p", &Entry::p), json::optional("s", &Entry::s),
                             json::optional("m", &Entry::m));
}

// The entries of a file list's JSON array; any error fails the whole list.
[[nodiscard]] Result<std::vector<Entry>> read_entries(const nlohmann::json& entries);

}  // namespace kestrune::transfer::batch
