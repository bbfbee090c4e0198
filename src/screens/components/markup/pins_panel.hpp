#pragma once
// The chat header's pinned-messages button and panel, and the pin requests.

#include <string>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::markup {

struct PinsButtonProps {
  state::AppState state;
  ui::Callback<std::string> on_jump;  // a listed message was picked
  bool clock_24h = false;
  bool operator==(const PinsButtonProps&) const = default;
};

[[nodiscard]] ui::Element PinsButton(const PinsButtonProps& props);

// PUT (pin) or DELETE (unpin) of the message's pin on the open server; returns
// at once, refusals go to the notice. Nothing changes locally: the server's
// event does that.
void set_pinned(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                bool pinned);

}  // namespace kestrune::components::markup
