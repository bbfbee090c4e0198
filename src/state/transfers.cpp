#include "state/transfers.hpp"

#include "state/transfer_history.hpp"

namespace kestrune::state::transfers {

TransferState TransferState::create() {
  auto [sender, receiver] = rt::unbounded<Update>();
  auto slot = std::make_shared<UpdateReceiverSlot>();
  slot->receiver.emplace(std::move(receiver));
  return TransferState{
      .rows = ui::Signal<std::vector<Transfer>>(load_history()),
      .panel_open = ui::Signal<bool>(false),
      .popover_hidden = ui::Signal<bool>(false),
      .pending_send = ui::Signal<std::optional<SendRequest>>(std::nullopt),
      .prefs = ui::Signal<TransferPrefs>(TransferPrefs{}),
      .sessions = std::make_shared<SessionMap>(),
      .updates = std::move(sender),
      .update_rx = std::move(slot),
  };
}

std::optional<rt::Receiver<Update>> TransferState::take_update_receiver() const {
  std::lock_guard lock(update_rx->mutex);
  return std::exchange(update_rx->receiver, std::nullopt);
}

}  // namespace kestrune::state::transfers
