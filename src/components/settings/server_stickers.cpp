#include "components/settings/server_stickers.hpp"

#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element StickersTab(const state::AppState&) { return div({cls("ss-section")}); }

}  // namespace kestrune::components::settings
