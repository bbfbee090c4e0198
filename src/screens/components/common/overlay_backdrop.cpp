/*
 * Draws the layer under an overlay and, where asked, keeps the docked video windows hidden while
 * it is mounted. OverlayBackdrop runs the suppression hook first, then sends clicks, right clicks
 * and Escape to the same close callback. The hook's shared cell lives across renders, so the
 * effect that begins the suppression and the drop handler that ends it agree on what this instance
 * did.
 */
#include "components/common/overlay_backdrop.hpp"
#include "components/common/focus.hpp"

#include <memory>

#include "engine_control/viewer_windows.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::common {

using namespace ui::html;

namespace {

struct Suppression {
  bool first_flag = false;
  bool counted = false;  // this instance added its 1; it never takes it back twice
};

}  // namespace

void use_video_suppression_if(const state::AppState& state, bool suppress) {
  auto cell = ui::use_hook([&] { return std::make_shared<Suppression>(Suppression{suppress, false}); });
  ui::use_effect([state, suppress, cell] {
    if (!suppress) return;
    // The effect runs again when a viewer opens; this guard keeps the instance at one begin, to
    // match the single end at unmounting.
    if (!cell->counted) {
      cell->counted = true;
      engine_control::begin_video_suppression(state);
    }
    // A viewer opened while the overlay shows is hidden too: the read subscribes.
    engine_control::hide_docked_viewers(state);
  });
  ui::use_drop([state, cell] {
    if (!cell->first_flag || !cell->counted) return;
    engine_control::end_video_suppression(state);
  });
}

ui::html::Prop escape_closes(ui::Callback<> onclose) {
  return on_keydown([close = std::move(onclose)](ui::Event& e) {
    if (e.key() != "Escape") return;
    e.stop_propagation();
    close();
  });
}

ui::Element OverlayBackdrop(const OverlayBackdropProps& p) {
  use_video_suppression_if(p.state, p.suppress_video);
  // A tabindex of -1 lets a script focus the div while the Tab key passes over it.
  return div({cls("context-backdrop"), tabindex("-1"),
              p.take_focus ? on_mounted([](ui::Event& e) { ui::spawn(take_focus(e.element())); }) : Prop{},
              on_click([close = p.onclose](ui::Event&) { close(); }),
              on_contextmenu([close = p.onclose](ui::Event& e) {
                e.prevent_default();
                close();
              }),
              on_keydown([close = p.onclose](ui::Event& e) {
                if (e.key() != "Escape") return;
                e.stop_propagation();
                close();
              })});
}

}  // namespace kestrune::components::common
