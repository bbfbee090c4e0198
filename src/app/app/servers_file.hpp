#pragma once
// "servers.json": the saved servers in the order the server list shows them,
// with their sessions. One pretty JSON array (two-space indent), one object
// per server with the keys address, auth, last_channel, identity and, only
// while true, asleep; no line break after the closing bracket.
//
// Reading goes entry by entry: an entry that does not read is skipped and
// logged, so one bad entry never costs the others. A file that cannot be used
// whole (not JSON, not an array, not UTF-8, a directory), or that lost entries,
// is moved aside ("servers.json.invalid") before anything writes over it.
// Writing replaces the file atomically, readable by its owner only. The
// window saves through the "servers-writer" thread of the Writer the
// program's owner keeps (settings/write_behind.hpp), so a channel switch,
// which remembers the channel, never waits for the disk.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/save_report.hpp"
#include "models/server_entry.hpp"
#include "settings/write_behind.hpp"

namespace kestrune::app::servers_file {

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kFile{"servers.json", "your server list"};

[[nodiscard]] std::filesystem::path path_in(const std::filesystem::path& config_dir);

// The saved servers; a missing file gives none. Never fails outward.
[[nodiscard]] std::vector<models::ServerEntry> read(const std::filesystem::path& config_dir);

// The entries of a file's text; `skipped` counts entries that did not read.
// An error when the text is no JSON array at all.
struct Parsed {
  std::vector<models::ServerEntry> entries;
  std::vector<std::string> skipped;  // why each skipped entry did not read
};
[[nodiscard]] Result<Parsed> parse(std::string_view text);

// The file's text for a list.
[[nodiscard]] std::string to_text(const std::vector<models::ServerEntry>& servers);

// Replaces the file (owner-only, atomically) and reports how that went; the
// error is the system's text, and the previous file stays whole on failure.
// A file that holds the list already is left in place (made owner-only).
[[nodiscard]] Result<void> write(const std::filesystem::path& config_dir,
                                 const std::vector<models::ServerEntry>& servers);

inline constexpr std::chrono::milliseconds kQuietPeriod{100};

// The file of one configuration folder, written behind. Dropping it ends its
// thread, which writes a list still parked first.
class Writer {
 public:
  explicit Writer(std::filesystem::path config_dir);

  // Parks the list for the writer thread, which writes it once no newer list
  // has come for kQuietPeriod; a list still parked is dropped for this one.
  void save(std::vector<models::ServerEntry> servers);

  // Writes the parked list now (after any write under way) and returns once
  // it is on disk; true when nothing was parked. A failed write keeps the
  // list parked for the next save or flush. Quit calls it after the threads stop.
  bool flush();

 private:
  settings::write_behind::Writer<std::vector<models::ServerEntry>> writer_;
  // Last: its thread ends, and writes, before the writer goes.
  std::unique_ptr<settings::write_behind::Background> background_;
};

}  // namespace kestrune::app::servers_file
