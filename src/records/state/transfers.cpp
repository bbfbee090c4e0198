/*
 * Builds the transfer state from the saved history and edits its rows in memory; neither edit
 * calls save_history itself.
 */
#include "state/transfers.hpp"

#include "state/transfer_history.hpp"

namespace kestrune::state::transfers {

TransferState TransferState::create() {
  return TransferState{
      .rows = Field<std::vector<Transfer>>(load_history()),
      .panel_open = Field<bool>(false),
      .popover_hidden = Field<bool>(false),
      .pending_send = Field<std::optional<SendRequest>>(std::nullopt),
      .prefs = Pref<TransferPrefs>(TransferPrefs{}),
  };
}

void TransferState::add_outgoing(Transfer row) const {
  rows.update([&](std::vector<Transfer>& all) { all.insert(all.begin(), std::move(row)); });
  popover_hidden.set(false);
}

std::optional<Transfer> TransferState::note_source_modified(const std::string& id,
                                                            std::optional<std::uint64_t> modified) const {
  std::optional<Transfer> waiting;
  rows.update([&](std::vector<Transfer>& all) {
    // The copy is taken after the new time is stored, so the caller gets the updated row. A row
    // that has left Waiting keeps its old time, and an unknown id gives none.
    for (auto& r : all)
      if (r.id == id && r.status.state == State::Waiting) {
        r.source_modified = modified;
        waiting = r;
      }
  });
  return waiting;
}

}  // namespace kestrune::state::transfers
