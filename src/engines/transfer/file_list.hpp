#pragma once
// The file list of a batch (several files or a folder tree) and the records
// built around it on both sides. The sender scans what was picked into a
// list; the receiver checks a list from another machine and turns it into
// paths below its staging folder that cannot leave it or collide.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/record.hpp"
#include "transfer/batch_entry.hpp"

namespace kestrune::transfer::batch {

inline constexpr std::size_t kMaxListBytes = 33'554'432;
inline constexpr std::size_t kMaxEntries = 200'000;
inline constexpr std::size_t kMaxDepth = 64;

struct Wire {
  std::uint32_t v = 1;
  std::vector<Entry> entries;
};

constexpr auto describe(json::Type<Wire>) {
  return json::record<Wire>("Wire", json::required("v", &Wire::v), json::required("entries", &Wire::entries));
}

// Sending side; shared read-only with the disk reader.
struct Outgoing {
  std::vector<Entry> entries;
  std::vector<std::optional<std::filesystem::path>> sources;  // the local file of each file entry
  std::string list;                                           // the serialized list, sent as it is
  std::uint64_t total = 0;                                    // sum of the sizes
  std::uint32_t files = 0;                                    // entries with a size

  // Lower-case hex SHA-256 of the list bytes.
  [[nodiscard]] static std::string fingerprint(std::string_view list);
};

// Receiving side, after the checks.
struct Incoming {
  std::vector<Entry> entries;
  std::vector<std::string> targets;  // per entry: the cleaned path below the staging folder, "/"-joined
  std::vector<std::string> tops;     // the targets of the top-level entries
  std::string list;
  std::uint64_t total = 0;
};

// {"v":1,"entries":[...]}: compact, keys in order, absent values left out,
// invalid UTF-8 in names replaced by U+FFFD.
[[nodiscard]] std::string write_list(const std::vector<Entry>& entries);

// The picked files and folders, in order, each folder followed by its tree
// (children sorted by name byte by byte). Blocking.
[[nodiscard]] Result<Outgoing> scan(const std::vector<std::filesystem::path>& picked);

// ".kestrune-" + the first 12 letters and digits of the id + ".part", inside `destination`.
[[nodiscard]] std::filesystem::path staging_dir(const std::filesystem::path& destination,
                                                std::string_view transfer_id);

// A name from another machine made safe on any common file system: never
// empty, never "." or "..", no separators or reserved device names, its
// bidirectional controls written out, at most 255 bytes.
[[nodiscard]] std::string clean_name(std::string_view raw);

// Checks received list bytes against the offered size; the error text is
// sent to the other side as it stands.
[[nodiscard]] Result<Incoming> check_list(std::string list, std::uint64_t offered_size);

}  // namespace kestrune::transfer::batch
