/*
 * Draws the panel for one live stream and works out, from the shared state, which stream of a
 * member a host should show. `member_stream` gathers the member's producers and the join hint,
 * `panel_producer` picks one, and `panel_props` packs it into what `StreamPanel` renders. The
 * first render of a panel fixes the server and token and spawns one `refresh_preview` task, which
 * writes each image to the process-wide cache and to the panel's own signal. Later renders only
 * read that signal and the stream table, so a host has to mount a new panel for another producer,
 * as the hover card does with its key.
 */
#include "components/voice/stream_panel.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/voice/listen_card.hpp"
#include "components/voice/preview_cache.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// What the preview area shows: the shimmer until the first answer, then
// "No preview yet" or the newest image. It never goes back to the shimmer,
// and an image stays when a later request fails.
struct PreviewState {
  enum class Kind : std::uint8_t { Loading, NoPreview, Image };
  Kind kind = Kind::Loading;
  std::string uri;  // Image: "data:image/jpeg;base64,..."
  bool operator==(const PreviewState&) const = default;
};

// Where the preview task of a panel starts, fixed at the panel's first render.
struct PreviewStart {
  std::optional<api::Api> api;            // the open server with its token; none: no requests
  std::optional<preview_cache::Hit> hit;  // a cached image younger than 15 s
};

// Gives up early at each missing piece, so `hit` is set only when `api` is: a panel seeded from
// the cache also has a task that will replace its image.
PreviewStart preview_start(const state::AppState& s, const std::string& producer_id, bool audio_only) {
  PreviewStart start;
  if (audio_only) return start;  // a listen party has no picture to ask for
  const auto address = s->server.active_server.peek();
  if (!address) return start;
  const auto auth = s->server.auth_for(*address);
  if (!auth) return start;
  start.api = api::Api{*address, auth->token};
  start.hit = preview_cache::shared().fresh(*address, producer_id, rt::clock()->now());
  return start;
}

// The parameters are taken by value because the coroutine runs on after the render that spawned
// it, when references to its props would no longer hold. The loop has no exit of its own and lasts
// as long as the task does.
rt::Task<void> refresh_preview(api::Api api, std::string producer_id, rt::Duration first_wait,
                               ui::Signal<PreviewState> preview) {
  if (first_wait > rt::Duration::zero()) co_await rt::sleep(first_wait);
  for (;;) {
    auto answer = co_await api.get_stream_preview(producer_id);
    // Two levels to check: the outer one is empty when the request failed, the inner one when the
    // server answered without an image.
    if (answer && *answer) {
      std::string uri = preview_cache::data_uri(**answer);
      // Must come before the signal is set, since that line moves the text away.
      preview_cache::shared().store(api.address, producer_id, uri, rt::clock()->now());
      preview.set(PreviewState{PreviewState::Kind::Image, std::move(uri)});
    } else if (preview.peek().kind == PreviewState::Kind::Loading) {
      // A 404 or a failure: nothing to show yet. Failures are not reported.
      preview.set(PreviewState{PreviewState::Kind::NoPreview, {}});
    }
    // The pause starts after the answer, so requests of one panel never overlap: if an answer
    // takes 2 s, the next request starts 17 s after the last one did. A failure waits just as
    // long.
    co_await rt::sleep(preview_cache::kFresh);
  }
}

ui::Element preview_area(const PreviewState& preview) {
  switch (preview.kind) {
    case PreviewState::Kind::Loading:
      return div({cls("stream-panel-preview")}, div({cls("screenshare-thumb-loading")}));
    case PreviewState::Kind::NoPreview:
      return div({cls("stream-panel-preview")}, span({}, "No preview yet"));
    case PreviewState::Kind::Image:
      return div({cls("stream-panel-preview")}, img({src(preview.uri)}));
  }
  return ui::none();
}

// Without stream info, or with info but no track, only the large headphones icon is drawn. Player
// and artist are optional and leave no empty line behind; missing or refused art is replaced by a
// small icon.
ui::Element track_area(const std::optional<models::StreamInfo>& info) {
  if (!info || !info->now_playing)
    return div({cls("stream-panel-preview party")}, common::line_icon("headphones", 36));
  const models::NowPlaying& track = *info->now_playing;
  // The art is an address another member's client published: the listen
  // card's rule decides what becomes an image source.
  const auto art = cover_source(track.art);
  return div(
      {cls("stream-panel-track")},
      div({cls("listen-card-art large")}, art ? img({src(*art)}) : common::line_icon("headphones", 22)),
      div({cls("listen-card-text")},
          track.player ? span({cls("listen-card-source"), common::isolated_name()}, *track.player)
                       : ui::none(),
          span({cls("listen-card-title"), common::isolated_name(), title(track.title)}, track.title),
          track.artist ? span({cls("listen-card-artist"), common::isolated_name(), title(*track.artist)},
                              *track.artist)
                       : ui::none()));
}

}  // namespace

ui::Element StreamPanel(const StreamPanelProps& p) {
  // Runs at the first render only; a later change of the open server or its token does not reach a
  // panel that is already up.
  const auto& start = ui::use_hook([&] { return preview_start(p.state, p.producer_id, p.audio_only); });
  // A cached image is there from the first frame, with no shimmer before it. A listen party keeps
  // the default state, which is never drawn because `track_area` takes its place.
  auto preview = ui::use_signal([&] {
    return start.hit ? PreviewState{PreviewState::Kind::Image, start.hit->uri} : PreviewState{};
  });
  ui::use_hook([&] {
    if (start.api) {
      // The task waits out the rest of the cached image's time: a hit 6 s old gives 15 - 6 = 9 s,
      // no hit gives zero and an immediate request.
      const rt::Duration wait = start.hit ? preview_cache::kFresh - start.hit->age : rt::Duration::zero();
      ui::spawn(refresh_preview(*start.api, p.producer_id, wait, preview));
    }
    // The value means nothing; it only gives the hook something to keep, so that the task is
    // spawned once and not at each render.
    return true;
  });

  // Copied out of the table, so nothing below refers into it. A producer that is not listed leaves
  // this empty and the fallback texts apply.
  std::optional<models::StreamInfo> info;
  {
    const auto& streams = p.state->streams.live_streams.read();
    if (auto found = streams.find(p.producer_id); found != streams.end()) info = found->second;
  }
  const std::string display = info && info->title ? *info->title
                              : p.audio_only
                                  ? fmt::format("{}'s listen party", base::outside_name::isolated(p.username))
                                  : fmt::format("{}'s stream", base::outside_name::isolated(p.username));
  std::optional<std::string> source = info ? info->source_name : std::nullopt;
  // A source equal to the title would show the same text twice. `source` can only be set when
  // `info` is, which makes the access to `info->title` valid.
  if (source && info->title && *source == *info->title) source.reset();

  ui::Element badge = p.audio_only
                          ? span({cls("live-badge party")}, common::line_icon("headphones", 10), "LISTEN")
                          : span({cls("live-badge")}, "LIVE");
  const char* verb = p.audio_only ? "listen" : "watch";
  std::optional<std::string> hint;
  // Absent and empty differ here: absent gives no hint, empty gives "Join the channel to watch",
  // and "Lounge" gives "Join Lounge to watch".
  if (p.joinable)
    hint = p.joinable->empty()
               ? fmt::format("Join the channel to {}", verb)
               : fmt::format("Join {} to {}", base::outside_name::isolated(*p.joinable), verb);

  return div({cls("stream-panel")},
             div({cls("stream-panel-head")}, std::move(badge),
                 span({cls("stream-panel-title"), common::isolated_name(), title(display)}, display)),
             source ? div({cls("stream-panel-source"), common::cleaned_text(), title(*source)},
                          common::line_icon("monitor", 12), span({common::isolated_name()}, *source))
                    : ui::none(),
             p.audio_only ? track_area(info) : preview_area(preview.get()),
             hint ? div({cls("stream-panel-hint")}, *hint) : ui::none());
}

std::optional<std::string> MemberStream::panel_producer() const {
  if (!channel_id) return std::nullopt;
  return video_producer ? video_producer : party_producer;
}

// `producer_id` should be the one `panel_producer` returned: `audio_only()` is derived from the
// members, not from the id, so another id could get the wrong kind of panel.
StreamPanelProps MemberStream::panel_props(const state::AppState& state, std::string producer_id,
                                           std::string username) const {
  return StreamPanelProps{state, std::move(producer_id), std::move(username), joinable, audio_only()};
}

MemberStream member_stream(const state::AppState& s, const std::string& user_id,
                           const std::optional<std::string>& member_channel) {
  MemberStream out;
  out.channel_id = member_channel;
  {
    const auto& video = s->streams.video_producers.read();
    if (auto found = video.find(user_id); found != video.end()) out.video_producer = found->second;
    const auto& parties = s->streams.listen_hosts.read();
    if (auto found = parties.find(user_id); found != parties.end()) out.party_producer = found->second;
  }
  const auto& own_channel = s->voice.voice_channel.read();
  // Both channels have to be set; a viewer and a member who are both in no channel do not count as
  // together.
  out.same_channel = member_channel && own_channel && *member_channel == *own_channel;
  if (!out.same_channel) {
    std::string name;
    if (member_channel) {
      const auto& channels = s->chat.channels.read();
      const auto found = std::ranges::find(channels, *member_channel, &models::Channel::id);
      if (found != channels.end()) name = found->name;
    }
    // Set even when no name was found, as the empty text, because its presence alone tells the
    // panel that the viewer is elsewhere.
    out.joinable = std::move(name);
  }
  return out;
}

}  // namespace kestrune::components::voice
