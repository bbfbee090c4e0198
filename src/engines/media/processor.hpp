#pragma once
// The voice-processing engine a call (or the microphone test) shares between
// its capture and its playback stream: echo canceller, classic noise
// suppressor and digital gain control, over libwebrtc-audio-processing. Also
// the voice-activity probe and the gate that the capture chain applies.
//
// The engine's own headers stay in processor.cpp; `engine_settings` is the
// mapping from the processing settings to what the engine is told.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "media/processing.hpp"

namespace kestrune::media {

// What the engine is configured with, module by module.
struct EngineSettings {
  bool high_pass_filter = false;
  bool echo_canceller = false;
  bool echo_metrics = false;  // ERL / ERLE and the delay estimate, for the statistics line
  bool noise_suppressor = false;
  int noise_level = 1;               // 0 low, 1 moderate, 2 high, 3 very high
  bool gain_control = false;         // adaptive digital
  int agc_target_level_dbfs = 8;     // headroom below full scale
  int agc_compression_gain_db = 24;  // the largest gain it may apply
  bool agc_limiter = true;
  bool operator==(const EngineSettings&) const = default;
};

// The mapping: `initial` is the form `AudioProcessor` starts with, which
// switches suppression and gain control by their own flags alone.
[[nodiscard]] EngineSettings engine_settings(const ProcessingSettings& s, bool initial = false);
// The gain controller alone, for the instance that follows a neural suppressor.
[[nodiscard]] EngineSettings post_suppression_settings();

// The settings as classic mode hands them to `begin_capture_frame`.
[[nodiscard]] ProcessingSettings classic_form(ProcessingSettings s);
// And as neural mode does: the engine runs the echo canceller alone.
[[nodiscard]] ProcessingSettings neural_form(ProcessingSettings s);

class Engine;  // one libwebrtc-audio-processing instance

struct EchoStats {
  std::optional<int> delay_ms;
  std::optional<float> erl_db, erle_db;
};

class AudioProcessor {
 public:
  static std::shared_ptr<AudioProcessor> create(const ProcessingSettings& settings);
  ~AudioProcessor();
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // Reconfigures when `settings` differ from the last applied, then sets the stream delay (0-500 ms).
  void begin_capture_frame(const ProcessingSettings& settings, int delay_ms);
  // One 10 ms capture frame in place; false when the engine refused it.
  bool process_capture(std::span<float> frame);
  // One 10 ms far-end frame; false when refused.
  bool process_render(std::span<const float> frame);
  // A fresh echo canceller; clears the latency flag. Nothing when echo cancellation is off.
  void reset_echo_path();

  [[nodiscard]] ProcessingSettings last() const;
  [[nodiscard]] EngineSettings applied() const;
  [[nodiscard]] int stream_delay_ms() const;
  [[nodiscard]] std::uint64_t configurations() const;  // times the engine was configured
  [[nodiscard]] EchoStats echo_stats() const;

  std::atomic<std::uint32_t> playback_latency_us{0};
  std::atomic<bool> latency_known{false};

 private:
  AudioProcessor();
  mutable std::mutex mutex_;
  std::unique_ptr<Engine> engine_;
  ProcessingSettings last_;
};

// A second engine instance with only the gain controller on.
class PostGain {
 public:
  PostGain();
  ~PostGain();
  bool process(std::span<float> frame);

 private:
  std::unique_ptr<Engine> engine_;
};

// The speech probability of 10 ms frames at 48 kHz (the engine's suppressor
// estimates it; this instance runs it on the unprocessed signal).
class VadProbe {
 public:
  VadProbe();
  ~VadProbe();
  // `frame` scaled to 16-bit range.
  float probability(std::span<const float> frame);

 private:
  std::unique_ptr<Engine> engine_;
};

// The voice-activity gate: opens at once, fades out over 16 chunks after
// speech, and moves its gain at most 1/480 per sample.
struct Gate {
  std::uint32_t hold = 16;
  float gain = 0.0f;

  // `open` decided by the caller (probability or level); scales `chunk`.
  void apply(bool open, std::span<float> chunk);
  [[nodiscard]] float target() const;
};

}  // namespace kestrune::media
