/*
 * Turns save outcomes into changes worth telling: report adds a file to the failing map or erases
 * it, and calls the sink at those two moments. One mutex guards both the map and the sink and
 * stays held during the sink call, so changes arrive in order, and a sink that called
 * failing_files or forget_failures would deadlock.
 */
#include "base/save_report.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/log.hpp"

namespace kestrune::base::saves {

namespace {

const log::Logger logger("files");

struct Watch {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> failing;  // file name -> the sentence said
  Sink sink;
};

Watch& watch() {
  // Never destroyed: a writer thread may still report while the process exits.
  static Watch* const w = new Watch;
  return *w;
}

}  // namespace

std::string sentence(const SavedFile& file, std::string_view reason) {
  return fmt::format("Couldn't save {}: {}. Kestrune will keep trying.", file.what, reason);
}

void report(const SavedFile& file, const Result<void>& outcome) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  auto it = w.failing.find(file.name);
  if (outcome) {
    if (it == w.failing.end()) return;
    w.failing.erase(it);
    logger.info("files: {} saved again", file.name);
    if (w.sink) w.sink(Change{std::string(file.name), std::nullopt});
    return;
  }
  const std::string& reason = outcome.error().message();
  if (it != w.failing.end()) {
    logger.debug("files: {} still can't be saved: {}", file.name, reason);
    return;
  }
  logger.warn("files: couldn't save {}: {}", file.name, reason);
  std::string said = sentence(file, reason);
  w.failing.emplace(std::string(file.name), said);
  if (w.sink) w.sink(Change{std::string(file.name), std::move(said)});
}

void deliver_to(Sink sink) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  w.sink = std::move(sink);
  // Replayed under the same lock, so no report can slip in between installing the sink and hearing
  // of the files already failing.
  if (w.sink)
    for (const auto& [file, said] : w.failing) w.sink(Change{file, said});
}

std::vector<std::string> failing_files() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  std::vector<std::string> files;
  files.reserve(w.failing.size());
  for (const auto& entry : w.failing) files.push_back(entry.first);
  return files;
}

// The sink hears nothing of this; the next failure of a file counts as its first again.
void forget_failures() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  w.failing.clear();
}

}  // namespace kestrune::base::saves
