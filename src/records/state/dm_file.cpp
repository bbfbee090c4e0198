/*
 * Keeps the direct-message record in dms.json, written as JSON and parsed back on load. A save
 * both reports its outcome and returns it. A load that finds nothing usable gives an empty record,
 * and first tries to move a file that may still hold data out of the next save's way.
 */
#include "state/dm_file.hpp"

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::state {

namespace {
const base::log::Logger dm_log("dm");
std::filesystem::path dm_local_path() { return base::config_dir() / "dms.json"; }
}  // namespace

Result<void> save_dm_local(const models::DmLocal& record) {
  Result<void> written;
  try {
    written = base::files::replace(dm_local_path(), json::to_pretty_string(record),
                                   base::files::Access::owner_only);
  } catch (const std::exception& e) {
    written = fail(e.what());  // out of memory while serialising: the previous file stays
  }
  // Reached on success and failure alike, since the catch above turns an exception into an error
  // result.
  base::saves::report(kDmLocalFile, written);
  return written;
}

models::DmLocal load_dm_local() {
  const std::filesystem::path path = dm_local_path();
  auto keep_aside = [&] {
    if (auto moved = base::files::move_aside(path))
      dm_log.warn("dm: kept the unreadable dms.json as {}", moved->string());
  };
  auto text = base::files::read(path);
  if (!text) {
    // Anything but a missing file may still hold keys the next save would replace.
    if (text.error() != std::errc::no_such_file_or_directory && text.error() != std::errc::is_a_directory)
      keep_aside();
    return {};
  }
  auto record = json::from_str<models::DmLocal>(*text);
  if (record) return std::move(*record);
  dm_log.warn("dms.json unreadable, starting fresh: {}", record.error().message());
  // Moved before the empty record is returned, because a caller may save that record over the same
  // path.
  keep_aside();
  return {};
}

}  // namespace kestrune::state
