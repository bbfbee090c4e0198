#pragma once
// The open conversation: a header with the peer's name, the servers both
// users share and the "Encrypted" badge; the safety-code and key-change
// banners; the message list, newest at the bottom, with paging of older
// history; the typing and error lines, the emoji suggestions and the
// composer with its route chooser. Above it the emoji pickers, the reaction
// tooltip, the image lightbox and the message menu.

#include <string>
#include <string_view>

#include "state/dm_state.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::dm {

struct DmPaneProps {
  state::AppState state;
  state::Conversation conversation;
  bool operator==(const DmPaneProps&) const = default;
};

[[nodiscard]] ui::Element DmPane(const DmPaneProps& props);

// The code both users see for their two public keys (hex), whichever side
// computes it: six groups of five digits from SHA-256 of the two texts in
// byte order.
[[nodiscard]] std::string safety_code(std::string_view own_key, std::string_view peer_key);

// Pins the message list `element_id` to its newest message while the user is
// within 80 pixels of it: installed once per element.
void install_scroll_pin(std::string_view element_id);

}  // namespace kestrune::components::dm
