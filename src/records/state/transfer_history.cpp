#include "state/transfer_history.hpp"

#include "base/unicode_text.hpp"

#include <algorithm>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::state::transfers {

namespace {

// The history's warnings go where the transfers' own lines go.
const base::log::Logger transfer_log("transfer");

std::filesystem::path history_path() { return base::config_dir() / "transfers.json"; }

// Cancelled may carry a reason, Failed must carry its message, the others carry none.
bool detail_fits(const Status& status) {
  switch (status.state) {
    case State::Cancelled:
      return true;
    case State::Failed:
      return status.detail.has_value();
    default:
      return !status.detail.has_value();
  }
}

// One row as the file holds it: the keys that are written only when they say something are left out.
nlohmann::ordered_json stored_form(const Transfer& row) {
  nlohmann::ordered_json value = json::to_value(row);
  if (row.status.state != State::Cancelled && row.status.state != State::Failed)
    value["status"].erase("detail");
  if (!row.via_server) value.erase("via_server");
  if (!row.files) value.erase("files");
  if (row.sources.empty()) value.erase("sources");
  if (!row.fingerprint) value.erase("fingerprint");
  if (!row.partial) value.erase("partial");
  return value;
}

// The record writer repairs broken text, so names and paths are checked
// before writing: a repaired path would name a file that does not exist.
bool names_are_utf8(const Transfer& row) {
  auto utf8 = [](const std::string& text) { return base::unicode::is_utf8(text); };
  return utf8(row.file_name) && (!row.path || utf8(*row.path)) && (!row.partial || utf8(*row.partial)) &&
         std::ranges::all_of(row.sources, utf8);
}

}  // namespace

std::optional<std::vector<Transfer>> read_history(std::string_view text) {
  auto rows = json::from_str<std::vector<Transfer>>(text);
  if (!rows) return std::nullopt;
  if (!std::ranges::all_of(*rows, [](const Transfer& row) { return detail_fits(row.status); }))
    return std::nullopt;
  return std::move(*rows);
}

std::vector<Transfer> load_history() {
  const std::filesystem::path path = history_path();
  auto text = base::files::read(path);
  if (!text) return {};
  auto rows = read_history(*text);
  if (!rows) {
    // The history is the user's record of what was sent and received; keep it for them.
    (void)base::files::move_aside(path);
    return {};
  }
  for (Transfer& row : *rows)
    if (row.status.running()) row.status = Status::of(State::Interrupted);
  std::erase_if(*rows, [](const Transfer& row) { return row.status.state == State::Offered; });
  return std::move(*rows);
}

std::string history_text(const std::vector<Transfer>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Transfer& row : rows) {
    if (list.size() == history_limit) break;
    if (row.status.state == State::Offered) continue;
    // A name or path that is not UTF-8 cannot be written as JSON; leaving that
    // one row out keeps every other row's history saving.
    if (!names_are_utf8(row)) {
      transfer_log.warn("transfer {}: not kept in the history, its name or path is not UTF-8", row.id);
      continue;
    }
    list.push_back(stored_form(row));
  }
  return list.dump(2);
}

void save_history(const std::vector<Transfer>& rows) {
  Result<void> written;
  try {
    written =
        base::files::replace_unless_same(history_path(), history_text(rows), base::files::Access::ordinary);
  } catch (const std::exception& e) {
    written = fail(e.what());  // out of memory while serialising: the previous file stays
  }
  base::saves::report(kHistoryFile, written);
}

void set_status(const Field<std::vector<Transfer>>& rows, std::string_view id, Status status) {
  {
    auto list = rows.write();
    auto row = std::ranges::find(*list, id, &Transfer::id);
    if (row == list->end()) return;
    if (status.ended()) {
      row->finished = now_secs();
      row->speed = 0.0;
      if (status.state == State::Done) row->bytes = row->size;
    }
    row->status = std::move(status);
  }
  save_history(rows.peek());
}

std::uint64_t now_secs() {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> modified_secs(std::optional<std::filesystem::file_time_type> time) {
  using namespace std::chrono;
  if (!time) return std::nullopt;
  const auto since_epoch = file_clock::to_sys(*time).time_since_epoch();
  if (since_epoch < system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(duration_cast<seconds>(since_epoch).count());
}

}  // namespace kestrune::state::transfers
