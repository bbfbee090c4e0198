/*
 * Builds the status line of the user's running share by checking states in order: a listen party,
 * a share without figures yet, then a share with encoder stats. Only the last state shows figures
 * and the watcher count, with the full details in the tooltips.
 */
#include "components/voice/share_live_line.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "components/common/icons.hpp"
#include "components/voice/connection_grade.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

// Both views point at string literals, so the result does not depend on how long `path` lives.
FramePath frame_path_of(std::string_view path) {
  if (path == "cpu-upload") return {"CPU copy", "frames are copied through system memory"};
  return {"Zero-copy", "frames stay on the GPU from capture to encoder"};
}

namespace {

// Who watches the own video: the listen party's listeners are not counted here.
std::vector<std::string> own_video_watchers(const state::AppStateRecord& s) {
  // Goes from the user's id to the id of their video producer, and from there to the viewers'
  // names. If either step finds nothing the list is empty, which the line shows as 0.
  const auto own_id = s.voice_user_id();
  if (!own_id) return {};
  const auto& producers = s.streams.video_producers.read();
  const auto found = producers.find(*own_id);
  if (found == producers.end()) return {};
  return s.viewer_names(found->second);
}

std::string watcher_lines(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, "\n"));
}

}  // namespace

ui::Element ShareLiveLine(const state::AppState& state) {
  const auto& s = *state;
  // Comes before the stats check, so a listen party never shows "Starting stream…" or encoder
  // figures.
  if (s.streams.own_share_party.get())
    return div({cls("share-live-line")}, span({cls("share-live-label")}, "Listen party live"));
  const auto& stats = s.streams.share_stats.read();
  if (!stats) return div({cls("share-live-line")}, span({cls("share-live-starting")}, "Starting stream…"));

  const auto path = frame_path_of(stats->path);
  const std::string fps = fixed_figure(stats->fps, 0);
  // The stats are in kbit/s: 4500 shows as 4.5 Mbps.
  const std::string mbps = fixed_figure(stats->kbps / 1000.0f, 1);
  const std::string summary =
      fmt::format("Encoding {}x{} on {} — {} of {} fps, {} Mbps, {}", stats->width, stats->height,
                  stats->device, fps, stats->target_fps, mbps, path.description);
  // While the encoder is behind, the frame rate against its target takes the place of bitrate and
  // frame path, which stay readable in the tooltip.
  ui::Element figures = stats->behind
                            ? span({cls("share-live-stats share-live-warn")},
                                   fmt::format("Encoder behind · {}/{} fps", fps, stats->target_fps))
                            : span({cls("share-live-stats")}, span({cls("share-live-label")}, "Live"),
                                   fmt::format(" · {} fps · {} Mbps · {}", fps, mbps, path.label));

  const auto watchers = own_video_watchers(s);
  return div({cls("share-live-line"), title(summary)}, std::move(figures),
             span({cls(watchers.empty() ? "audience-count" : "audience-count some"),
                   title(watchers.empty() ? std::string("No one watching yet") : watcher_lines(watchers))},
                  common::line_icon("eye", 12), std::to_string(watchers.size())));
}

}  // namespace kestrune::components::voice
