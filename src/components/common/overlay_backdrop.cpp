/*
 * Provides the backdrop behind an overlay, and keeps docked video windows hidden while one is up.
 * Overlays share the counter video_suppressions: an effect adds one and hides the windows, and the
 * drop hook takes it back. The windows are shown again only when the last overlay counted has
 * gone, so nested overlays do not reveal them early. A click, a context menu request or Escape on
 * the backdrop calls onclose.
 */
#include "components/common/overlay_backdrop.hpp"
#include "components/common/focus.hpp"

#include <memory>

#include "control/stream_viewers.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::common {

using namespace ui::html;
using video::native_window::user_event::SetVisible;

namespace {

// Lives as long as the component instance and is shared by the effect and the drop hook;
// first_flag keeps the value of suppress from the first render.
struct Suppression {
  bool first_flag = false;
  bool counted = false;  // this instance added its 1; it never takes it back twice
};

// Every docked viewer window: popped-out ones do not cover the main window.
template <class F>
void each_docked_window(const state::AppState& s, F&& fn) {
  const auto& placements = s->streams.viewer_placements.read();
  const auto& viewers = s->streams.viewers.read();
  const auto& links = control::viewer_links(s);
  for (const auto& [producer, viewer] : viewers) {
    const auto placed = placements.find(producer);
    if (placed != placements.end() && placed->second == state::ViewerPlacement::PoppedOut) continue;
    auto link = links.find(producer);
    // Skips viewers whose window or proxy does not exist, as there is nothing to send the message
    // to.
    if (link == links.end() || !link->second.window || !link->second.window->proxy) continue;
    fn(producer, *link->second.window);
  }
}

}  // namespace

void use_video_suppression_if(const state::AppState& state, bool suppress) {
  auto cell = ui::use_hook([&] { return std::make_shared<Suppression>(Suppression{suppress, false}); });
  ui::use_effect([state, suppress, cell] {
    if (!suppress) return;
    // The effect runs again when the viewers change, but the instance may add to the counter only
    // once.
    if (!cell->counted) {
      cell->counted = true;
      state->streams.video_suppressions.set(state->streams.video_suppressions.peek() + 1);
    }
    // A viewer opened while the overlay shows is hidden too: the read subscribes.
    each_docked_window(state, [](const std::string&, const video::native_window::WindowHandle& w) {
      (void)w.proxy->send(SetVisible{w.id, false});
    });
  });
  ui::use_drop([state, cell] {
    if (!cell->first_flag || !cell->counted) return;
    const std::uint32_t before = state->streams.video_suppressions.peek();
    // The counter is unsigned, so it is held at zero instead of wrapping.
    state->streams.video_suppressions.set(before == 0 ? 0 : before - 1);
    if (before > 1) return;  // an outer overlay still hides them
    // With a focused viewer only its window comes back; without one, all docked windows do.
    const auto focused = state->streams.focused_viewer.peek();
    each_docked_window(state, [&](const std::string& producer, const video::native_window::WindowHandle& w) {
      (void)w.proxy->send(SetVisible{w.id, !focused || *focused == producer});
    });
  });
}

// Stops Escape from travelling further, so an enclosing overlay does not close as well. Other keys
// pass through.
ui::html::Prop escape_closes(ui::Callback<> onclose) {
  return on_keydown([close = std::move(onclose)](ui::Event& e) {
    if (e.key() != "Escape") return;
    e.stop_propagation();
    close();
  });
}

ui::Element OverlayBackdrop(const OverlayBackdropProps& p) {
  use_video_suppression_if(p.state, p.suppress_video);
  // A div takes focus only with a tabindex; focusing it on mount lets it receive Escape at once.
  return div({cls("context-backdrop"), tabindex("-1"),
              on_mounted([](ui::Event& e) { ui::spawn(take_focus(e.element())); }),
              on_click([close = p.onclose](ui::Event&) { close(); }),
              on_contextmenu([close = p.onclose](ui::Event& e) {
                // Keeps the web view's own context menu from opening.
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
