#include "components/voice/viewer_dock.hpp"

#include "components/members/users_panel.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

ui::Element ViewerDock(const state::AppState& s) {
  std::vector<ui::Element> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(div({cls("skeleton-row skeleton-message")}));
  return div({cls("viewer-dock")}, div({cls("chat-pane")}, div({cls("chat-messages")}, std::move(lines))),
             ui::component(members::UsersPanel, s));
}

}  // namespace kestrune::components::voice
