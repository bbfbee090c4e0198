#pragma once
// The share picker that the voice status card opens with "Go Live": what to
// share and how. Until screen-share sending lands it is a stand-in that logs
// and closes itself as it appears, so the card's button never stays stuck.

#include <string>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

struct ScreenSharePopoverProps {
  std::string channel_id;  // the voice channel the share goes to
  state::AppState state;
  ui::Callback<> onclose;
  bool operator==(const ScreenSharePopoverProps&) const = default;
};

[[nodiscard]] ui::Element ScreenSharePopover(const ScreenSharePopoverProps& props);

}  // namespace kestrune::components::screenshare
