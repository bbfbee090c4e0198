#pragma once
// Tells a listen party's channel which track the host's media players play:
// the MPRIS players on the session bus are read every 2 s on the detached
// "now-playing" thread, one playing player is chosen (the one that matches
// what is shared, when one does), and a "set_now_playing" action goes out on
// the event websocket whenever the chosen track changes ("track": null once
// nothing plays any more). Nothing here fails or logs: a player that cannot
// be read is left out, art that cannot be read is left off.
//
//   auto [stop_tx, stop_rx] = rt::unbounded<std::monostate>();
//   now_playing::watch({ws, producer_id, config.source_name, std::move(stop_rx)});
//   ...
//   stop_tx.send({});   // or drop stop_tx: the thread ends at its next wait

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/stream.hpp"
#include "rt/channel.hpp"

typedef struct _GDBusConnection GDBusConnection;  // NOLINT: GIO's own declaration

namespace kestrune::screenshare::now_playing {

inline constexpr std::chrono::seconds kPollInterval{2};

struct WatchInputs {
  std::optional<rt::Sender<std::string>> ws;  // the event websocket's outgoing queue
  std::string producer_id;                    // the party's audio producer
  std::optional<std::string> source_name;     // what is shared, as the session names it
  rt::Receiver<std::monostate> stop;          // a message, or every sender gone, ends the watcher
};

// Starts "now-playing" and returns at once; a thread that cannot be made
// ends the process ("failed to spawn now-playing thread").
void watch(WatchInputs inputs);

// ---------------------------------------------------------------------------
// The pieces of one poll, for the watcher and its tests.

// One player as read from the bus.
struct PlayerReading {
  bool playing = false;      // PlaybackStatus is exactly "Playing"
  std::string match_key;     // "<short name> <identity>", lower case
  models::NowPlaying track;  // art still as the player gives it
  bool operator==(const PlayerReading&) const = default;
};

// "vlc" for "org.mpris.MediaPlayer2.vlc.instance123".
[[nodiscard]] std::string short_name(std::string_view bus_name);

// The player whose bus name this is, or nothing when it cannot be read or
// has no title. `bus` may be null: nothing.
[[nodiscard]] std::optional<PlayerReading> mpris_player(GDBusConnection* bus, const std::string& bus_name);

// Every readable player on the bus, in the order the bus lists them.
[[nodiscard]] std::vector<PlayerReading> read_players(GDBusConnection* bus);

// A playing player: the last one matching the lowered source name, else the
// last one playing; nothing when none plays.
[[nodiscard]] std::optional<models::NowPlaying> pick(const std::vector<PlayerReading>& players,
                                                     std::string_view lowered_source);

// The last art converted, kept so that the same cover is not decoded every poll.
struct ArtCache {
  std::string url;
  std::optional<std::string> result;
};

// Local files larger than this are not read as cover art.
inline constexpr std::size_t kMaxArtFileBytes = 10 * 1024 * 1024;
// Nor are images wider or taller than this decoded.
inline constexpr int kMaxArtSide = 4096;
// Cover art is sent as a JPEG that fits this square.
inline constexpr int kArtSide = 96;
// The prefix of the data URLs convert_art makes, and the longest a listener takes.
using models::kArtDataUrlPrefix;
using models::kMaxArtDataUrlBytes;

// "https://" addresses unchanged; "bytes:<Base64>" and local paths (with or
// without "file://", %XX decoded) as a 96 x 96 JPEG data URL; nothing when
// the image cannot be had.
[[nodiscard]] std::optional<std::string> convert_art(const std::string& url, std::optional<ArtCache>& cache);

// The "set_now_playing" action for `track` (null when nothing plays).
[[nodiscard]] nlohmann::json set_now_playing(const std::string& producer_id,
                                             const std::optional<models::NowPlaying>& track);

// The watcher's state between polls: its bus connection, the last track
// sent and the art cache. Blocking; one thread.
class Watcher {
 public:
  // Opens a private connection to the session bus; without one every poll finds no player.
  Watcher(std::optional<rt::Sender<std::string>> ws, std::string producer_id,
          const std::optional<std::string>& source_name);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // One poll: read, pick, convert the art, send when the track changed.
  void poll();

 private:
  GDBusConnection* bus_ = nullptr;
  std::optional<rt::Sender<std::string>> ws_;
  std::string producer_id_;
  std::string source_;                           // lower case
  std::optional<models::NowPlaying> last_sent_;  // none: nothing plays, or nothing was sent yet
  std::optional<ArtCache> art_cache_;
};

}  // namespace kestrune::screenshare::now_playing
