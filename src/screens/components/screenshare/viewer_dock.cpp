#include "components/screenshare/viewer_dock.hpp"

#include <memory>
#include <optional>

#include "base/log.hpp"
#include "components/chat/chat_pane.hpp"
#include "components/common/window_controls.hpp"
#include "components/members/users_panel.hpp"
#include "components/screenshare/dock_overlay.hpp"
#include "components/screenshare/dock_placement.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;
using common::WindowControls;

namespace {

const base::log::Logger log_dock("viewer_dock");

// Docked viewers cover the region: every viewer that is not popped out,
// placed yet or not.
bool chat_shows(const state::AppState& s) {
  const auto& placements = s->streams.viewer_placements.read();
  std::size_t docked = 0;
  for (const auto& [producer, handle] : s->streams.viewers.read()) {
    auto placed = placements.find(producer);
    if (placed == placements.end() || placed->second != state::ViewerPlacement::PoppedOut) ++docked;
  }
  return docked == 0 || s->streams.dock_mode.get() == state::ViewerLayoutMode::Chat;
}

// The region's rectangle as last measured, and which measurement may fill it.
struct DockRegion {
  ui::Signal<std::optional<state::Rect>> rect;
  std::shared_ptr<std::uint64_t> generation;
  // Whatever makes the rectangle out of date makes the measurement on its way
  // out of date too, at once: its answer can arrive before the new one is
  // asked for (a maximise's resize event, then the page's own report of the
  // region's new size right behind the answer to the old box).
  void out_of_date() const {
    ++*generation;
    rect.set(std::nullopt);
  }
};

rt::Task<void> measure_region(ui::ElementRef element, double zoom, DockRegion region, std::uint64_t mine) {
  auto measured = co_await element.measure();
  if (!measured) {
    log_dock.warn("viewer_dock: measuring the region failed: {}", measured.error().message());
    co_return;
  }
  if (*region.generation != mine) co_return;
  region.rect.set(
      state::Rect{measured->x * zoom, measured->y * zoom, measured->width * zoom, measured->height * zoom});
}

}  // namespace

ui::Element ViewerDock(const state::AppState& s) {
  const WindowControls window = ui::try_use_context<WindowControls>().value_or(WindowControls{});
  auto region_rect = ui::use_signal(std::optional<state::Rect>{});
  const DockRegion region{region_rect, ui::use_hook([] { return std::make_shared<std::uint64_t>(0); })};
  auto region_element = ui::use_signal(std::optional<ui::ElementRef>{});
  auto resize_handler = ui::use_signal(std::optional<std::uint64_t>{});
  // The main window's size: the one at mount, then the one of each resize event.
  auto window_metrics =
      ui::use_signal([&] { return window.metrics ? window.metrics() : ui::WindowMetrics{}; });
  const std::optional<std::uint64_t> parent = window.docking_parent ? window.docking_parent() : std::nullopt;

  // The viewer windows sit over the region's rectangle, measured on the page;
  // whatever moves the region makes it out of date. The main window's resize
  // events do:
  ui::use_effect([window, region, window_metrics, resize_handler] {
    if (!window.add_event_handler) return;
    const std::uint64_t main_window = window.window_id;
    resize_handler.set(
        window.add_event_handler([main_window, region, window_metrics](const ui::WindowEvent& e) {
          if (e.kind != ui::WindowEvent::Kind::resized || e.window_id != main_window) return;
          window_metrics.set(e.metrics);
          region.out_of_date();
        }));
  });
  ui::use_drop([window, resize_handler] {
    if (auto id = resize_handler.peek(); id && window.remove_event_handler) window.remove_event_handler(*id);
  });
  // So do the channel column's width and the zoom.
  ui::use_effect([s, region] {
    (void)s->prefs.channel_width.get();
    (void)s->prefs.ui_zoom.get();
    region.out_of_date();
  });
  // An out-of-date rectangle is measured again.
  ui::use_effect([s, region, region_element] {
    const auto rect = region.rect.get();
    const auto element = region_element.get();
    if (!element || rect) return;
    const double zoom = s->prefs.ui_zoom.get();
    ui::spawn(measure_region(*element, zoom, region, *region.generation));
  });
  ui::use_effect([s, parent, window_metrics, region_rect] {
    place_viewer_windows(s, parent, window_metrics, region_rect);
  });
  ui::use_effect([s] { update_viewer_overlays(s); });

  // The main window's resize event can come before the page has laid itself
  // out anew, and a measurement then reads the old box: the region's own
  // change of size makes the rectangle out of date as well.
  return div({cls("chat-users-region"),
              on_mounted([region_element](ui::Event& e) { region_element.set(e.element()); }),
              on_resize([region](ui::Event&) { region.out_of_date(); })},
             chat_shows(s) ? fragment(ui::component(chat::ChatPane, s), ui::component(members::UsersPanel, s))
                           : ui::none());
}

}  // namespace kestrune::components::screenshare
