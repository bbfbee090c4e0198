#pragma once
// ChatPane, the open text channel of the open server: the header with the
// channel's name, description, search and pins; the message list; the
// composer with its suggestions, reply bar, typing line and emoji button; the
// message and composer menus and the popups. Its one property is the state.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::chat {

[[nodiscard]] ui::Element ChatPane(const state::AppState& state);

}  // namespace kestrune::components::chat
