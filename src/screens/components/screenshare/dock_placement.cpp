#include "components/screenshare/dock_placement.hpp"

#include <algorithm>
#include <cmath>

#include "engine_control/viewer_windows.hpp"
#include "state/app_state.hpp"
#include "video/saturating.hpp"

namespace kestrune::components::screenshare {

namespace ue = video::native_window::user_event;
using state::Rect;
using state::ViewerPlacement;

template <class I>
I physical_pixels(double scaled) {
  // std::round halves away from zero and keeps NaN and infinities, which the
  // saturating conversion then takes as 0 and the type's limits.
  return video::native_window::saturating_cast<I>(std::round(scaled));
}
template std::int32_t physical_pixels<std::int32_t>(double);
template std::uint32_t physical_pixels<std::uint32_t>(double);

namespace {

struct Physical {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

Physical to_physical(const Rect& r, double s) {
  return Physical{physical_pixels<std::int32_t>(r.x * s), physical_pixels<std::int32_t>(r.y * s),
                  physical_pixels<std::uint32_t>(r.width * s), physical_pixels<std::uint32_t>(r.height * s)};
}

// The region without what the soundboard panel covers, and the left edge of
// a fullscreen window (it starts right of the panel).
struct Dock {
  Rect area;
  double fullscreen_left = 0;
};

Dock dock_area(const DockLayout& in) {
  Dock d{in.region, 0};
  if (!in.soundboard) return d;
  Rect& r = d.area;
  const double edge = (in.soundboard->x + in.soundboard->width) * in.zoom + kSoundboardClearance;
  // fmin takes the other value when the edge is NaN; fmax gives 0 then.
  const double m = std::fmin(r.x + r.width - kLeastDockWidth, edge);
  if (m > r.x) {
    r.width -= m - r.x;
    r.x = m;
  }
  d.fullscreen_left = std::fmin(std::fmax(in.window_width - kLeastDockWidth, 0.0), std::fmax(edge, 0.0));
  return d;
}

std::size_t columns_for(std::size_t n) {
  std::size_t cols = 1;
  while (cols * cols < n) ++cols;  // ceil(sqrt(n)) without a float
  return cols;
}

Rect tile_rect(const DockLayout& in, const Dock& d, const std::vector<std::string>& keys, std::size_t i,
               const std::optional<std::string>& spotlight) {
  const Rect& a = d.area;
  const std::string& key = keys[i];
  if (in.fullscreen == key)
    return Rect{d.fullscreen_left, 0, in.window_width - d.fullscreen_left, in.window_height};
  if (!spotlight) {
    const std::size_t cols = columns_for(keys.size());
    const std::size_t rows = (keys.size() + cols - 1) / cols;
    const double w = a.width / static_cast<double>(cols);
    const double h = a.height / static_cast<double>(rows);
    return Rect{a.x + static_cast<double>(i % cols) * w, a.y + static_cast<double>(i / cols) * h, w, h};
  }
  if (key == *spotlight) return Rect{a.x, a.y, a.width, kSpotlightShare * a.height};
  // The strip: the others in sorted order, side by side.
  const double count = static_cast<double>(keys.size() - 1);
  std::size_t k = 0;
  for (std::size_t j = 0; j < i; ++j)
    if (keys[j] != *spotlight) ++k;
  const double w = a.width / count;
  return Rect{a.x + static_cast<double>(k) * w, a.y + kSpotlightShare * a.height, w, kStripShare * a.height};
}

}  // namespace

DockPlan plan_dock(const DockLayout& in, std::vector<DockViewer> viewers) {
  DockPlan plan;
  std::erase_if(viewers, [](const DockViewer& v) { return v.placement == ViewerPlacement::PoppedOut; });
  if (viewers.empty()) return plan;
  std::ranges::sort(viewers, {}, &DockViewer::producer_id);  // std::string compares bytes as unsigned

  const Dock dock = dock_area(in);
  const Rect& a = dock.area;
  std::vector<std::string> keys;
  keys.reserve(viewers.size());
  for (const auto& v : viewers) keys.push_back(v.producer_id);
  const std::optional<std::string> spotlight =
      in.spotlight && std::ranges::find(keys, *in.spotlight) != keys.end() ? in.spotlight : std::nullopt;
  const bool unhidden = in.suppressions == 0;
  const double s = in.scale;

  auto send = [&plan](const std::string& key, video::native_window::UserEvent e) {
    plan.messages.push_back(DockMessage{key, std::move(e)});
  };
  auto redock = [&](const DockViewer& v, std::uint64_t id, const Physical& at, bool mini) {
    send(v.producer_id,
         ue::Redock{id, kDockedTitle,
                    video::native_window::DockPlacement{in.parent, at.x, at.y, at.width, at.height, mini}});
    plan.records[v.producer_id] = mini ? ViewerPlacement::Mini : ViewerPlacement::Docked;
    // A re-created window starts visible.
    if (!unhidden) send(v.producer_id, ue::SetVisible{id, false});
  };

  for (std::size_t i = 0; i < viewers.size(); ++i) {
    const DockViewer& v = viewers[i];
    if (!v.window) continue;  // its cell stays empty
    const std::uint64_t id = *v.window;
    if (in.minimized) {
      send(v.producer_id, ue::SetVisible{id, unhidden});
      if (v.placement == ViewerPlacement::Mini) {
        send(v.producer_id, ue::KeepOnScreen{id});
        continue;
      }
      const double step = kCascadeStep * static_cast<double>(i);
      const Rect corner{a.x + a.width - kCornerMargin - kCornerWidth - step,
                        a.y + a.height - kCornerMargin - kCornerHeight - step, kCornerWidth, kCornerHeight};
      redock(v, id, to_physical(corner, s), true);
      continue;
    }
    const bool shown = !in.fullscreen || *in.fullscreen == v.producer_id;
    send(v.producer_id, ue::SetVisible{id, shown && unhidden});
    if (!shown) continue;
    Rect target = tile_rect(in, dock, keys, i, spotlight);
    target.width = std::max(target.width, 1.0);
    target.height = std::max(target.height, 1.0);
    const Physical at = to_physical(target, s);
    if (v.placement == ViewerPlacement::Docked)
      send(v.producer_id, ue::Place{id, at.x, at.y, at.width, at.height});
    else
      redock(v, id, at, false);
  }
  return plan;
}

void place_viewer_windows(const state::AppState& state, std::optional<std::uint64_t> parent,
                          const ui::Signal<ui::WindowMetrics>& window,
                          const ui::Signal<std::optional<Rect>>& region_rect) {
  const auto& s = *state;
  auto& streams = s.streams;
  // No docking at all: every viewer window stays a free top-level window.
  if (!s.has_dock_parent) {
    std::vector<std::string> unplaced;
    const auto& placements = streams.viewer_placements.peek();
    for (const auto& [producer, handle] : streams.viewers.read())
      if (!placements.contains(producer)) unplaced.push_back(producer);
    if (unplaced.empty()) return;
    std::map<std::string, ViewerPlacement> popped_out;
    for (auto& producer : unplaced) popped_out.emplace(std::move(producer), ViewerPlacement::PoppedOut);
    streams.place_viewers(popped_out);
    return;
  }
  if (!parent) return;
  const auto region = region_rect.get();
  if (!region) return;

  // The size the last resize event reported: placing by the size of the
  // last render would leave a fullscreen window at its old size.
  const ui::WindowMetrics metrics = window.get();
  const double scale = std::max(metrics.scale_factor, 1);
  DockLayout layout{
      .parent = *parent,
      .window_width = metrics.width / scale,
      .window_height = metrics.height / scale,
      .scale = scale,
      .region = *region,
      .suppressions = streams.video_suppressions.get(),
      .zoom = s.prefs.ui_zoom.get(),
      .soundboard = s.overlays.soundboard_panel_rect.get(),
      .minimized = streams.dock_mode.get() == state::ViewerLayoutMode::Chat,
      .fullscreen = streams.fullscreen_viewer.get(),
      .spotlight = streams.focused_viewer.get(),
  };
  const auto& placements = streams.viewer_placements.read();
  const auto& viewers = streams.viewers.read();
  std::vector<DockViewer> seen;
  seen.reserve(viewers.size());
  for (const auto& [producer, viewer] : viewers) {
    auto placed = placements.find(producer);
    seen.push_back(DockViewer{
        .producer_id = producer,
        .placement = placed == placements.end() ? std::nullopt : std::optional(placed->second),
        .window = viewer.window,
    });
  }
  DockPlan plan = plan_dock(layout, std::move(seen));
  std::vector<engine_control::ViewerWindowMessage> messages;
  messages.reserve(plan.messages.size());
  for (auto& message : plan.messages) messages.emplace_back(message.producer_id, std::move(message.event));
  engine_control::post_to_viewer_windows(state, std::move(messages));
  if (plan.records.empty()) return;
  streams.place_viewers(plan.records);
}

}  // namespace kestrune::components::screenshare
