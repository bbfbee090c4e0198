#include "components/screenshare/screen_share_popover.hpp"

#include "base/log.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

namespace {

const base::log::Logger share_picker_log("screenshare");

}  // namespace

ui::Element ScreenSharePopover(const ScreenSharePopoverProps& p) {
  // Once, after the render that mounted it: the card then clears its flag.
  ui::use_effect(
      [close = p.onclose, channel = p.channel_id] {
        share_picker_log.warn("screenshare: going live in {} is not available in this build", channel);
        close();
      },
      0);
  return ui::none();
}

}  // namespace kestrune::components::screenshare
