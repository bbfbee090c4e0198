#pragma once
// Records of the media streams in voice channels, shared by the voice and
// screen-share sessions and the push events.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/named_choice.hpp"
#include "json/record.hpp"

namespace kestrune::models {

// The track on a sharer's media player.
struct NowPlaying {
  std::optional<std::string> player;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> art;  // cover art address as the player gives it

  bool operator==(const NowPlaying&) const = default;
};

// Cover art the sharer made itself travels as a data URL of a JPEG with this
// prefix; a listener takes none longer than the limit (a 96 x 96 JPEG at the
// sharer's quality is well under a tenth of it).
inline constexpr std::string_view kArtDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr std::size_t kMaxArtDataUrlBytes = 128 * 1024;

// One producer already in a channel, listed by the "joined_voice" reply.
struct RemoteProducer {
  std::string producer_id;
  std::string peer_id;
  std::string kind;                   // "audio" or "video"
  std::optional<std::string> source;  // "screenshare"; none for a microphone
  std::optional<std::string> title;
  std::optional<std::string> source_name;
  bool audio_only = false;  // a listen party
  std::optional<NowPlaying> now_playing;

  bool operator==(const RemoteProducer&) const = default;
};

// What the interface keeps about one live stream.
struct StreamInfo {
  std::optional<std::string> title;
  std::optional<std::string> source_name;
  std::optional<NowPlaying> now_playing;

  bool operator==(const StreamInfo&) const = default;
};

// One element of GET "/api/v1/streams": its own three keys and, at the same
// level, the keys of the StreamInfo it holds as its base.
struct LiveStream : StreamInfo {
  std::string producer_id;
  std::string peer_id;
  bool audio_only = false;

  [[nodiscard]] const StreamInfo& info() const { return *this; }

  bool operator==(const LiveStream&) const = default;
};

enum class StreamProfile { Quality, Game };  // variable bitrate up to 30 fps, or constant bitrate

constexpr auto describe(json::Type<NowPlaying>) {
  using N = NowPlaying;
  return json::record<N>("NowPlaying", json::with_default("player", &N::player),
                         json::required("title", &N::title), json::with_default("artist", &N::artist),
                         json::with_default("album", &N::album), json::with_default("art", &N::art));
}

// What a producer tells about its stream after "kind", the same in the
// "joined_voice" listing and the "new_producer" push event; P is either type.
template <class P>
inline constexpr auto producer_stream_fields = std::tuple(
    json::with_default("source", &P::source), json::with_default("title", &P::title),
    json::with_default("source_name", &P::source_name), json::with_default("audio_only", &P::audio_only));

constexpr auto describe(json::Type<RemoteProducer>) {
  using R = RemoteProducer;
  return json::record_from<R>(
      "RemoteProducer",
      std::tuple_cat(std::tuple(json::required("producer_id", &R::producer_id),
                                json::required("peer_id", &R::peer_id), json::with_default("kind", &R::kind)),
                     producer_stream_fields<R>,
                     std::tuple(json::with_default("now_playing", &R::now_playing))));
}

// A live stream carries these after its own keys.
inline constexpr auto stream_info_fields =
    std::tuple(json::with_default("title", &StreamInfo::title),
               json::with_default("source_name", &StreamInfo::source_name),
               json::with_default("now_playing", &StreamInfo::now_playing));

constexpr auto describe(json::Type<StreamInfo>) {
  return json::record_from<StreamInfo>("StreamInfo", stream_info_fields);
}

constexpr auto describe(json::Type<LiveStream>) {
  using L = LiveStream;
  return json::record_from<L>("LiveStream",
                              std::tuple_cat(std::tuple(json::required("producer_id", &L::producer_id),
                                                        json::required("peer_id", &L::peer_id),
                                                        json::with_default("audio_only", &L::audio_only)),
                                             stream_info_fields));
}

constexpr auto describe(json::Type<StreamProfile>) {
  return json::enumeration<StreamProfile>(
      "StreamProfile", {{StreamProfile::Quality, "Quality"}, {StreamProfile::Game, "Game"}});
}
// Also read as the unit-variant object {"Game": null}, as "prefs.json" may hold it.
template <class Src>
void read_value(Src& src, StreamProfile& out) {
  json::read_named_choice(src, out);
}

}  // namespace kestrune::models
