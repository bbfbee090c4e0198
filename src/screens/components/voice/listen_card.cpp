/*
 * Renders a listen party in three steps. ListenCard picks the party, where a session the user
 * listens to wins over the user's own; party_view derives the texts and cover from the state into
 * a PartyView; party_track and party_volume turn these into elements. The card keeps no state of
 * its own. Names and cover addresses come from other members, so they pass through isolation,
 * control removal and cover_source on their way to the page.
 */
#include "components/voice/listen_card.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "base/outside_name.hpp"
#include "chat_content/links.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/slider.hpp"
#include "engine_control/listen_along.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// The size limit counts the whole URL with its prefix, and it is tested before the scan so that an
// oversized string is refused without walking it.
bool is_art_data_url(std::string_view url) {
  constexpr std::string_view prefix = models::kArtDataUrlPrefix;
  if (!url.starts_with(prefix) || url.size() > models::kMaxArtDataUrlBytes) return false;
  const std::string_view body = url.substr(prefix.size());
  // all_of is true for an empty range, so the empty body needs its own test. A quote, space or
  // comma anywhere in the body refuses the URL.
  return !body.empty() && std::ranges::all_of(body, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

}  // namespace

// Gives the address back unchanged or not at all; without one, party_track draws the headphones
// icon.
std::optional<std::string> cover_source(const std::optional<std::string>& art) {
  if (!art || !(::kestrune::chat_content::links::is_openable(*art) || is_art_data_url(*art)))
    return std::nullopt;
  return art;
}

namespace {

// Everything one render of the card shows, derived from the state.
struct PartyView {
  bool listener = false;  // else the user's own party
  std::string producer_id;
  std::string host_name;
  // The track's title, or the party's heading while nothing plays.
  std::string main_line;
  std::optional<std::string> artist;
  std::optional<std::string> second_line;
  std::string hover;
  std::optional<std::string> art;
};

// Example for a listener, host Ann, party title "Friday", source "Radio". While "Song" plays
// without a player name, the main line is "Song" and the second "Friday · Ann". With nothing
// playing they are "Friday" and "Radio · Ann". Without a title either, they are "Ann's listen
// party" and "Radio".
PartyView party_view(const state::AppStateRecord& s, bool listener, const std::string& host_id,
                     const std::string& producer_id) {
  PartyView v;
  v.listener = listener;
  v.producer_id = producer_id;
  // The host's name beside words of ours or the player's is isolated.
  std::string host = "You";
  // `host` is the form for joining into longer texts, `host_name` the bare one for a line of its
  // own. A host who is not in the online list becomes "Someone". The own party needs no lookup,
  // and its host_id is empty.
  if (listener) {
    const auto& members = s.members.online_users.read();
    const auto found = std::ranges::find(members, host_id, &models::OnlineUser::id);
    v.host_name = found != members.end() ? found->username : "Someone";
    host = found != members.end() ? base::outside_name::isolated(found->username) : v.host_name;
  } else {
    v.host_name = host;
  }

  // A producer that is not in the live list leaves this default in place, so the card still
  // renders with the generic heading.
  models::StreamInfo stream;
  const auto& streams = s.streams.live_streams.read();
  if (const auto found = streams.find(producer_id); found != streams.end()) stream = found->second;
  const auto& playing = stream.now_playing;
  // The player named by the current track is more exact than the stream's source name and goes
  // first.
  const std::optional<std::string> source = playing && playing->player ? playing->player : stream.source_name;
  const std::string heading = stream.title ? *stream.title
                              : !listener  ? std::string("Your listen party")
                                           : fmt::format("{}'s listen party", host);

  v.main_line = playing ? playing->title : heading;
  if (playing) {
    v.artist = playing->artist;
    v.art = cover_source(playing->art);
    v.second_line = fmt::format("{} · {}", stream.title.value_or(source.value_or("Listen party")), host);
  } else if (stream.title) {
    v.second_line = source ? fmt::format("{} · {}", *source, host) : v.host_name;
  } else {
    v.second_line = source;
  }

  std::vector<std::string> lines;
  // The first tooltip line is the track, or the heading when nothing plays. The heading gets its
  // own line only while a track plays, otherwise it would appear twice.
  lines.push_back(v.artist ? fmt::format("{} — {}", v.main_line, *v.artist) : v.main_line);
  if (playing) lines.push_back(heading);
  lines.push_back(source ? fmt::format("{} · hosted by {}", *source, host)
                         : fmt::format("Hosted by {}", host));
  // Each line without the controls its names may hold; the breaks are ours.
  for (auto& line : lines) line = base::outside_name::without_controls(line);
  v.hover = fmt::format("{}", fmt::join(lines, "\n"));
  return v;
}

ui::Element party_track(const PartyView& v) {
  // A new track gives a new key, so the block counts as another element. The separator keeps title
  // "ab" with artist "c" apart from title "a" with artist "bc".
  const std::string track_key = v.main_line + '\x1f' + v.artist.value_or("");
  return div(
      {cls("listen-card-track"), key(track_key), title(v.hover)},
      div({cls("listen-card-art")}, v.art ? img({src(*v.art)}) : common::line_icon("headphones", 18)),
      div({cls("listen-card-text")}, span({cls("listen-card-title"), common::isolated_name()}, v.main_line),
          v.artist ? span({cls("listen-card-artist"), common::isolated_name()}, *v.artist) : ui::none(),
          v.second_line ? span({cls("listen-card-source"), common::cleaned_text()}, *v.second_line)
                        : ui::none()));
}

// The slider works in percent from 0 to 200, so the fill style must get the same bounds as the min
// and max attributes.
ui::Element party_volume(const state::AppState& s) {
  const std::int32_t percent = common::slider::volume_percent(s->streams.listening.get());
  return div({cls("listen-card-volume"), title(fmt::format("Volume: {}%", percent))},
             common::line_icon("speaker", 13),
             input({type("range"), attr("min", "0"), attr("max", "200"), attr("step", "5"),
                    value(std::to_string(percent)),
                    style(common::slider::fill_style(static_cast<float>(percent), 0, 200)),
                    on_input([s](ui::Event& e) {
                      // The gain is applied only when the input parses; otherwise the volume stays
                      // as it was. The handler holds its own copy of the state handle because it
                      // runs after this render has returned.
                      float gain = 0;
                      if (common::slider::parse_volume_input(e.value(), gain))
                        s->streams.set_listen_volume(gain);
                    })}));
}

}  // namespace

ui::Element ListenCard(const state::AppState& state) {
  const auto& s = *state;
  std::optional<PartyView> view;
  // The order matters when both exist: the session listened to hides the user's own party.
  if (const auto& running = s.streams.listen_session.read()) {
    view = party_view(s, true, running->host_id, running->producer_id);
  } else if (const auto own = s.own_listen_producer()) {
    view = party_view(s, false, {}, *own);
  }
  if (!view) return ui::none();

  const auto listeners = s.viewer_names(view->producer_id);
  const bool someone = !listeners.empty();
  // The user's own party shows its count even at 0, with "No one yet" as the tooltip. A listener
  // sees no count while the list of names is empty.
  ui::Element audience =
      someone || !view->listener
          ? span({cls(someone ? "audience-count some" : "audience-count"),
                  title(someone ? fmt::format("{}", fmt::join(listeners, "\n")) : std::string("No one yet"))},
                 common::line_icon("ear", 12), std::to_string(listeners.size()))
          : ui::none();
  // Stop and volume act on the session being listened to, so the user's own party gets neither.
  return div({cls("listen-card")}, party_track(*view),
             div({cls("listen-card-controls")},
                 div({cls("listen-card-top")}, std::move(audience),
                     view->listener
                         ? button({cls("icon-btn listen-card-stop"), title("Stop listening"),
                                   on_click([state](ui::Event&) { engine_control::stop_listening(state); })},
                                  common::line_icon("x", 14))
                         : ui::none()),
                 view->listener ? party_volume(state) : ui::none()));
}

}  // namespace kestrune::components::voice
