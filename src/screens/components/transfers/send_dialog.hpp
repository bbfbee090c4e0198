#pragma once
// The "Send a file" modal: the recipient, a pick of files or one folder from
// the desktop's file dialog, the route and the upload speed, and "Send",
// which adds a waiting row at the top of the list and hands it to the engine.
// SendDialog (transfers.hpp) shows it while a send request is pending; any
// close clears the request, and the next one opens a fresh dialog.

#include <optional>
#include <string>

#include "models/transfer_record.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::transfers {

struct SendDialogInnerProps {
  transfer::SendRequest request;
  state::AppState state;
  bool operator==(const SendDialogInnerProps&) const = default;
};

[[nodiscard]] ui::Element SendDialogInner(const SendDialogInnerProps& props);

}  // namespace kestrune::components::transfers
