/*
 * Supplies the transfer screens with file dialogs, an engine host built on them, and the folder a
 * row can open.
 */
#include "components/transfers/transfer_host.hpp"

#include "engine_control/transfer_signalling.hpp"
#include "ui/hooks.hpp"

namespace kestrune::components::transfers {

std::shared_ptr<desktop::file_chooser::Dialogs> use_transfer_dialogs() {
  // Static, so the desktop's dialogs are made once, on the first call, and shared after that; a
  // context holding a null pointer also falls back to them.
  static const auto desktop = desktop::file_chooser::desktop_dialogs();
  const auto given = ui::try_use_context<TransferDialogs>();
  return given && given->dialogs ? given->dialogs : desktop;
}

engine_control::transfers::Host engine(const state::AppState& state,
                                       std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  return engine_control::transfers::host_of(state, std::move(dialogs));
}

std::optional<std::filesystem::path> folder_to_show(const transfer::Transfer& t) {
  if (!t.path) return std::nullopt;
  const std::filesystem::path path(*t.path);
  if (t.direction == transfer::Direction::Receive && t.files) return path;
  auto parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, so there is no folder to open.
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace kestrune::components::transfers
