#pragma once
// A fake MPRIS media player for tests, on the private session bus of
// session_bus.hpp (see bus_service.hpp): it owns
// "org.mpris.MediaPlayer2.<suffix>" and answers reads of PlaybackStatus,
// Metadata and Identity at "/org/mpris/MediaPlayer2". The test changes its
// state at any time; the player leaves the bus when it is destroyed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class FakeMprisPlayer {
 public:
  struct Track {
    std::optional<std::string> title;
    std::vector<std::string> artists;  // an array of texts, left out when empty
    std::optional<std::string> album;
    std::optional<std::string> art_url;
  };

  // `identity` none: reading Identity fails.
  FakeMprisPlayer(const std::string& suffix, std::optional<std::string> identity, std::string status,
                  const Track& track);
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  [[nodiscard]] bool ok() const;
  [[nodiscard]] const std::string& bus_name() const;

  void set_status(std::string status);  // "Playing", "Paused", "Stopped"
  void set_track(const Track& track);
  // Metadata in GVariant's text form of an a{sv}, for values of other types
  // ("{'xesam:title': <'T'>, 'xesam:artist': <[<'A'>, <5>]>}").
  void set_metadata_text(const std::string& text);
  // Reads of Metadata fail (the player answers with an error).
  void break_metadata();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
