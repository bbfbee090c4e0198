/*
 * Draws the server's name above six placeholder rows. An empty name shows as an ellipsis, so the
 * header is never blank, and `aria-busy` tells assistive tools whether the server's data is still
 * loading.
 */
#include "components/channels/channel_panel.hpp"

#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

ui::Element ChannelPanel(const state::AppState& state) {
  const std::string name = state->server_name.get();
  const bool loaded = state->server_data_loaded.get();
  std::vector<ui::Element> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(div({cls("skeleton-row")}));
  return div({cls("left-panel channel-panel")},
             div({cls("panel-body")},
                 div({cls("panel-header")}, span({cls("panel-header-name")}, name.empty() ? "…" : name)),
                 div({cls("channel-list"), attr("aria-busy", loaded ? "false" : "true")}, std::move(rows))));
}

}  // namespace kestrune::components::channels
