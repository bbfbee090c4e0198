#pragma once
// Notification sounds: the player of the ten events (models/notify_sound.hpp). Each
// sound plays on a short-lived "notify-sound" thread with its own output
// stream: the built-in sound of the event (compiled-in WAV files) or the
// user's own file from the folder "sounds" of the configuration directory.
// At most four sounds play at once; later ones are dropped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/device.hpp"
#include "models/notify_sound.hpp"
#include "models/prefs_notify.hpp"

namespace kestrune::media::notify_sound {

inline constexpr int kMaxConcurrentSounds = 4;

// config_dir() / "sounds" / the last component of `name` (the folder itself
// when that component is not a plain file name).
[[nodiscard]] std::filesystem::path custom_path(const std::string& name);
// Forgets the decoded copy and deletes the file; a missing file is no error.
void remove_custom(const std::string& name);
// Keeps `samples` as the decoded copy of the custom file at `path` (a fresh
// import), so that its first play needs no decoding.
void cache_custom(const std::filesystem::path& path, std::vector<float> samples);
// Any audio file the decoders know, as mono floats at 48 kHz (at most 10 s);
// packets with bad data are skipped.
[[nodiscard]] Result<std::vector<float>> decode_file(const std::filesystem::path& path);
// A RIFF/WAVE file of 8- or 16-bit integer or 32-bit float samples as mono
// floats at 48 kHz; none for a malformed file or one without samples.
[[nodiscard]] std::optional<std::vector<float>> read_wav(std::span<const std::uint8_t> bytes);
// Interleaved samples to mono: each frame's sum divided by the channel count.
void mix_down(std::span<const float> interleaved, unsigned channels, std::vector<float>& out);
// The samples a play of `sound` would use (custom file, else built in).
[[nodiscard]] std::shared_ptr<const std::vector<float>> samples_for(
    models::notify_sound::Sound sound, const std::optional<std::filesystem::path>& custom);
// Sounds playing now.
[[nodiscard]] int playing();

// One sound to play, whatever the preferences say.
struct PlayRequest {
  models::notify_sound::Sound sound;
  std::optional<models::SoundChoice> choice;
  std::optional<std::string> output_device;
  float master_volume = 0;
  bool operator==(const PlayRequest&) const = default;
};

// What plays the sounds instead of play_on, when the program's engines hold
// one (engine_control::AudioLinks): tests see what was played without depending on
// how the sound is made.
class Player {
 public:
  virtual ~Player() = default;
  // Returns at once.
  virtual void play(PlayRequest request) = 0;
};

// The built-in way to play: volume = `master_volume` times the choice's
// volume, the user's file when the choice asks for it, on a "notify-sound"
// thread of its own with an output stream of `host`'s, which quit's stop cuts
// short. Returns at once.
void play_on(std::shared_ptr<Host> host, PlayRequest request);

}  // namespace kestrune::media::notify_sound
