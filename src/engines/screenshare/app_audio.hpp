#pragma once
// Application audio for a share: the applications that play sound now (the
// picker's list) and the capture of the chosen ones, mixed into chunks of
// interleaved stereo float samples at 48 kHz on a queue to the share's
// audio encoder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rt/channel.hpp"

namespace kestrune::screenshare::app_audio {

// One application playing sound.
struct AppAudioSource {
  std::string label;
  std::optional<std::string> icon;  // a data URI
  std::string key;                  // what a capture by key compares
  std::uint64_t id = 0;             // from the key alone: the same in every run
  bool operator==(const AppAudioSource&) const = default;
};

// The applications with an audio output stream, one entry per key, in order
// of first appearance; empty (and a warning) when PipeWire cannot be asked.
// Blocking: run it on the blocking pool.
[[nodiscard]] std::vector<AppAudioSource> list_sources();

// Chunks of 480 samples (240 stereo frames, 5 ms).
using SampleSender = rt::Sender<std::vector<float>>;

namespace platform {

// What to capture.
struct AudioTarget {
  struct Serial {
    std::uint64_t serial = 0;  // a node's "object.serial"
    bool operator==(const Serial&) const = default;
  };
  struct AllExceptSelf {
    bool operator==(const AllExceptSelf&) const = default;
  };
  struct Process {
    std::uint32_t pid = 0;  // with its descendants and the same distinctive executable
    bool operator==(const Process&) const = default;
  };
  struct MatchKey {
    std::string key;  // as the listing gave it
    bool operator==(const MatchKey&) const = default;
  };
  std::variant<Serial, AllExceptSelf, Process, MatchKey> value;
  bool operator==(const AudioTarget&) const = default;
};

// Serial(57), AllExceptSelf, Process(4242), MatchKey("firefox").
[[nodiscard]] std::string debug_text(const AudioTarget& target);

struct QuitLink;

// Owns the capture thread's quit channel.
class PlatformAudioHandle {
 public:
  explicit PlatformAudioHandle(std::shared_ptr<QuitLink> quit) : quit_(std::move(quit)) {}
  PlatformAudioHandle(PlatformAudioHandle&&) noexcept = default;
  PlatformAudioHandle& operator=(PlatformAudioHandle&&) noexcept = default;
  ~PlatformAudioHandle();

 private:
  std::shared_ptr<QuitLink> quit_;
};

}  // namespace platform

// A running capture; letting it go stops the capture thread (without waiting for it).
class AppAudioHandle {
 public:
  explicit AppAudioHandle(platform::PlatformAudioHandle handle) : handle_(std::move(handle)) {}

 private:
  platform::PlatformAudioHandle handle_;
};

// Starts "screenshare-app-audio" on the target; the samples go to `samples`
// until the handle is let go. With no matching stream it stays silent: it
// never captures anything else instead. No PipeWire daemon to connect to
// fails it at once, `unavailable`.
[[nodiscard]] Result<AppAudioHandle> start_capture(platform::AudioTarget target, SampleSender samples);

}  // namespace kestrune::screenshare::app_audio
