#include "components/voice/voice_status_card.hpp"

#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

ui::Element VoiceStatusCard(const state::AppState&) { return ui::none(); }

ui::Element ListenCard(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::voice
