#pragma once
// The audio device layer: a host lists devices and opens float streams on
// them. The program uses ALSA; tests hand the engine (media::AudioSystem) a
// host of their own that feeds and drains buffers with timestamps and can
// report a lost device.
//
// Callbacks run on the stream's own thread. They must not block for long:
// the capture and playback callbacks only take short locks.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kestrune::media {

using AudioClock = std::chrono::steady_clock;
using AudioInstant = AudioClock::time_point;

struct StreamConfig {
  unsigned channels = 0;
  unsigned rate = 0;
};

// When the callback runs and when its first frame was captured (input) or
// will be played (output).
struct StreamTimes {
  AudioInstant callback;
  AudioInstant io;
};

enum class StreamErrorKind { device_not_available, host_unavailable, config_invalid, xrun, other };
struct StreamError {
  StreamErrorKind kind = StreamErrorKind::other;
  std::string text;
};

using InputCallback = std::function<void(std::span<const float> interleaved, const StreamTimes&)>;
using OutputCallback = std::function<void(std::span<float> interleaved, const StreamTimes&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A running stream; destroying it stops the callbacks before it returns.
class Stream {
 public:
  virtual ~Stream() = default;
};

class Device {
 public:
  virtual ~Device() = default;
  [[nodiscard]] virtual std::string name() const = 0;  // the display name the settings list
  [[nodiscard]] virtual bool supports_input() const = 0;
  [[nodiscard]] virtual bool supports_output() const = 0;
  [[nodiscard]] virtual Result<StreamConfig> default_input_config() = 0;
  [[nodiscard]] virtual Result<StreamConfig> default_output_config() = 0;
  // Built and started.
  [[nodiscard]] virtual Result<std::unique_ptr<Stream>> open_input(StreamConfig config, InputCallback data,
                                                                   ErrorCallback error) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Stream>> open_output(StreamConfig config, OutputCallback data,
                                                                    ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  [[nodiscard]] virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
  [[nodiscard]] virtual std::shared_ptr<Device> default_input() = 0;
  [[nodiscard]] virtual std::shared_ptr<Device> default_output() = 0;
};

// The ALSA host, the program's.
[[nodiscard]] std::shared_ptr<Host> alsa_host();
// An ALSA PCM by its own name ("default", "null", "hw:0,0").
[[nodiscard]] std::shared_ptr<Device> alsa_device(std::string pcm_name);

// The error a caller shows when no stream could be opened in one direction:
// a sentence a user understands ("no microphone could be opened"). The device
// layer's own text (ALSA's "snd_pcm_open default: No such file or
// directory") helps nobody in a window, so it goes to the log here.
[[nodiscard]] Error device_unavailable(bool input, const Error& detail);

// Device choice by display name: the first device of the direction whose name
// equals `name` byte for byte; else, or without a name, the default device.
[[nodiscard]] std::shared_ptr<Device> select_input_device(Host& host, const std::optional<std::string>& name);
[[nodiscard]] std::shared_ptr<Device> select_output_device(Host& host,
                                                           const std::optional<std::string>& name);

}  // namespace kestrune::media
