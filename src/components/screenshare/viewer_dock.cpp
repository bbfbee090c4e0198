/*
 * Places the chat pane and then the member list in one container, mounting each as its own
 * component with the same state.
 */
#include "components/screenshare/viewer_dock.hpp"

#include "components/chat/chat_pane.hpp"
#include "components/members/users_panel.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

ui::Element ViewerDock(const state::AppState& s) {
  return div({cls("viewer-dock")}, ui::component(chat::ChatPane, s), ui::component(members::UsersPanel, s));
}

}  // namespace kestrune::components::screenshare
