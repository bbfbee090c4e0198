#pragma once
// "Stream Settings": the panel the voice status card opens to share a
// screen, a window or only sound (a listen party), with the sound that goes
// along, a title and the video quality. Go Live hands the choices to the
// share start (go_live.hpp) and closes the panel; the share goes on alone.
//
// The sections live in picker_source, picker_audio and picker_quality; the
// listing tasks in picker_tasks; the dropdown in floating_select; the icons
// and the hardware line in source_icon and hardware_line.

#include <string>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

struct ScreenSharePopoverProps {
  std::string channel_id;  // the voice channel the share goes to (its id, as the server expects)
  state::AppState state;
  ui::Callback<> onclose;  // the backdrop, the close button and Go Live call it
  bool operator==(const ScreenSharePopoverProps&) const = default;
};

[[nodiscard]] ui::Element ScreenSharePopover(const ScreenSharePopoverProps& props);

}  // namespace kestrune::components::screenshare
