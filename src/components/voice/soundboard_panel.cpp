#include "components/voice/soundboard_panel.hpp"

#include "ui/html.hpp"

namespace kestrune::components::voice {

ui::Element SoundboardPanel(const SoundboardPanelProps&) { return ui::none(); }

}  // namespace kestrune::components::voice
