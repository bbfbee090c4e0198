#pragma once
// How the saves of the files the program keeps went. Every writer reports
// each outcome here, from whatever thread it writes on. A failure is logged
// and said in the window once: the following failures of the same file add
// nothing until one of its saves works again, which takes the sentence back;
// a later failure is then said again. The window hears of these changes
// through the one sink the app installs (it forwards them to the UI thread
// through a queue), and the app tries the failing files again by itself
// (failing_files) until they are saved.
//
//   inline constexpr base::saves::SavedFile kServersFile{"servers.json", "your server list"};
//   base::saves::report(kServersFile, servers_file::write(dir, list));

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kestrune::base::saves {

// A file as the log and the window name it.
struct SavedFile {
  std::string_view name;  // the file's name, for the log: "prefs.json"
  std::string_view what;  // what it keeps, for the window: "your settings"
};

// What the window shows of one file: a sentence once its saves started
// failing, none once a save of it worked again.
struct Change {
  std::string file;
  std::optional<std::string> sentence;
  bool operator==(const Change&) const = default;
};

// "Couldn't save your settings: No space left on device. Kestrune will keep
// trying."
[[nodiscard]] std::string sentence(const SavedFile& file, std::string_view reason);

// Records how one save of `file` went: a failure is logged (a warning the
// first time in a row, then at debug level) and passes a change to the sink
// when it starts a run of failures; a success after failures passes the
// change that takes the sentence back. Thread-safe.
void report(const SavedFile& file, const Result<void>& outcome);

// Where the changes go, called on the reporting thread and in the order the
// reports came; it must not report or install a sink itself. Installing one
// hands it the files failing now at once, so nothing said before the window
// was there is lost. An empty sink detaches the previous one.
using Sink = std::function<void(Change)>;
void deliver_to(Sink sink);

// The files whose last save failed, by name, in name order. Thread-safe.
[[nodiscard]] std::vector<std::string> failing_files();

// Forgets every failure, as at the start of the process (for tests that start afresh).
void forget_failures();

}  // namespace kestrune::base::saves
