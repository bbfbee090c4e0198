#pragma once
// The server list of the window's left edge: Direct Messages, File transfers,
// one button per saved server (picture or initial, connection dot, unread,
// mention and voice badges, a tooltip with the address and connection state)
// and Add server. It hosts the server menu, the add-server popover and the
// sign-in dialogs it opens.

#include <string>
#include <string_view>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element ServerRail(const state::AppState& state);

// The letter of a server without picture: the last dot-separated piece of the
// host (before any ":"), its first character in upper case; "S" when empty.
[[nodiscard]] std::string server_initial(std::string_view address);

// What the connected state's tooltip adds: the plain-HTTP warning, else the
// pinned certificate's fingerprint on a line of its own, else nothing.
[[nodiscard]] std::string encryption_note(const std::string& address);

}  // namespace kestrune::components::rail
