#pragma once
// How the transfer screens reach the engine: its host built from the
// application state, with the file choosers and the folder opener of the
// nearest TransferDialogs context (tests script them), else the desktop's.

#include <filesystem>
#include <memory>

#include "desktop/file_chooser.hpp"
#include "engine_control/transfer_engine.hpp"
#include "state/handle.hpp"

namespace kestrune::components::transfers {

struct TransferDialogs {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  bool operator==(const TransferDialogs&) const = default;
};

// A hook: the dialogs of the nearest TransferDialogs context, else the desktop's.
[[nodiscard]] std::shared_ptr<desktop::file_chooser::Dialogs> use_transfer_dialogs();

// The engine's host for a handler's call.
[[nodiscard]] engine_control::transfers::Host engine(const state::AppState& state,
                                                     std::shared_ptr<desktop::file_chooser::Dialogs> dialogs);

// What "Show in folder" opens for a row: a received batch's folder itself,
// else the folder holding `path`; none when there is no such folder.
[[nodiscard]] std::optional<std::filesystem::path> folder_to_show(const transfer::Transfer& transfer);

}  // namespace kestrune::components::transfers
