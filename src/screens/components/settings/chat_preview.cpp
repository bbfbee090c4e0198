/*
 * Renders two made-up message groups with the user's current chat settings. ChatPreview reads the
 * preferences and the signed-in user, fills a fixed array of groups and turns each message into a
 * row, with times counted back from one reading of the clock. Nothing here writes state.
 */
#include "components/settings/chat_preview.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "components/common/initial.hpp"
#include "components/common/time_format.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// One author's run of two messages. Without a colour the name gets an empty style, and without an
// avatar left_avatar falls back to a letter.
struct SampleGroup {
  std::string author;
  std::optional<std::string> colour;
  std::optional<std::string> avatar;
  std::uint64_t minutes;  // of the first message; each later one a minute less
  std::array<std::string_view, 2> messages;
};

// Prefers the picture, then the author's initial, then "?" when the name yields no initial.
ui::Element left_avatar(const SampleGroup& g) {
  if (g.avatar) return div({cls("message-avatar")}, img({cls("message-avatar-img"), src(*g.avatar)}));
  std::string initial = common::upper_initial(g.author);
  return div({cls("message-avatar")}, initial.empty() ? std::string("?") : initial);
}

}  // namespace

// Subtracts before converting to local time, so crossing midnight works: 6 minutes before 00:03 is
// 23:57.
std::string preview_time(std::chrono::system_clock::time_point now, bool clock_24h, std::uint64_t minutes) {
  const auto then = now - std::chrono::minutes(minutes);
  return common::time_of_day(common::local_tm(std::chrono::system_clock::to_time_t(then)), clock_24h);
}

ui::Element ChatPreview(const state::AppState& s) {
  const float scale = s->prefs.chat_scale.get();
  const bool compact = s->prefs.compact_chat.get();
  const std::uint32_t spacing = s->prefs.group_spacing.get();
  const bool clock_24h = s->prefs.clock_24h.get();
  // Signed out, the second group is named "You" and has no picture.
  const auto auth = s->server.current_auth();
  const std::optional<std::string> own_avatar = auth ? s->user_avatar_url(auth->user_id) : std::nullopt;

  const std::array<SampleGroup, 2> groups{{
      {"Rowan",
       "#e0a33a",
       std::nullopt,
       6,
       {"Anyone up for a round tonight?", "Server's back up after the update, voice feels snappier."}},
      {auth ? auth->username : std::string("You"),
       std::nullopt,
       own_avatar,
       2,
       {"I'm in, give me ten minutes.", "Starting a screen share in General when I'm on."}},
  }};

  // Read once for all rows, so the times stay consistent with each other and with the date.
  const auto now = rt::clock()->wall_now();
  const std::string date = common::date_of(common::local_tm(std::chrono::system_clock::to_time_t(now)));
  std::vector<ui::Element> rows;
  for (const auto& g : groups) {
    for (std::size_t i = 0; i < g.messages.size(); ++i) {
      // At 14:30 the rows read 14:24, 14:25, 14:28 and 14:29. The subtraction is unsigned, so a
      // group's `minutes` must not be smaller than its last message index.
      const std::string time = preview_time(now, clock_24h, g.minutes - i);
      const std::string text(g.messages[i]);
      // Only a group's first message carries the avatar, name and date; later ones show just the
      // time in the gutter.
      if (i == 0) {
        rows.push_back(
            div({cls("message")}, compact ? ui::none() : left_avatar(g),
                div({cls("message-body")},
                    div({cls("message-meta")},
                        span({cls("message-author"), style(g.colour ? "color: " + *g.colour + ";" : "")},
                             g.author),
                        span({cls("message-time")}, span({cls("message-date")}, date), time)),
                    div({cls("message-content")}, text))));
      } else {
        rows.push_back(div({cls("message grouped")}, div({cls("message-time-gutter")}, time),
                           div({cls("message-body")}, ui::none(), div({cls("message-content")}, text))));
      }
    }
  }
  // Scale and spacing travel as CSS variables on this element, so they apply to the preview's own
  // subtree. A scale of 1.25 and spacing of 8 give "--chat-scale: 1.25; --group-spacing: 8px;".
  return div({cls(compact ? "chat-messages chat-preview compact" : "chat-messages chat-preview"),
              style(fmt::format("--chat-scale: {}; --group-spacing: {}px;", scale, spacing)),
              attr("aria-hidden", "true")},
             std::move(rows));
}

}  // namespace kestrune::components::settings
