/*
 * Returns an empty section container; the state passed in is not read.
 */
#include "components/settings/server_emojis.hpp"

#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element EmojisTab(const state::AppState&) { return div({cls("ss-section")}); }

}  // namespace kestrune::components::settings
