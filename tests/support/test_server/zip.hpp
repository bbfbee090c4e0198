#pragma once
// The zip archives of sticker packs, as small as the test server needs them:
// writing entries stored without compression, and reading an archive's
// entries, of which only stored ones can be opened (the server carries no
// inflater; a compressed entry is listed as unreadable).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing::test_server::zip {

struct Entry {
  std::string name;
  std::string bytes;
  bool readable = true;  // false: compressed, `bytes` empty
};

// An archive of the entries, each stored, with its central directory.
[[nodiscard]] std::string stored(const std::vector<Entry>& entries);

// The entries of an archive, in order, read from their local headers; none
// when the text is not a zip archive or an entry runs past its end.
[[nodiscard]] std::optional<std::vector<Entry>> read(std::string_view archive);

}  // namespace kestrune::testing::test_server::zip
