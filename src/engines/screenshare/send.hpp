#pragma once
// The records that travel between a share's threads and the UI: the settings
// of one share, what its threads report (the encoder's figures are a plain
// record: models/share_stats.hpp), what the encoder needs for
// snapshots, and one encoded access unit on its way to the paced sender with
// the keyframe request flag that runs the other way.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "models/prefs_audio.hpp"
#include "models/share_stats.hpp"
#include "rt/channel.hpp"
#include "screenshare/app_audio.hpp"

namespace kestrune::screenshare::send {

// One share, as the picker builds it at Go Live.
struct ScreenShareConfig {
  std::optional<std::uint64_t> source;  // a listed KWin source; none: the system dialog chooses
  bool window = false;                  // the source is a window, not a screen
  bool remember = false;                // keep the portal's choice for next time
  std::optional<std::string> restore_token;
  std::optional<std::string> encoder_gpu;  // none: automatic
  models::ScreenShareSettings settings;
  std::optional<std::string> title;        // trimmed; none when empty
  std::optional<std::string> source_name;  // what is shared, for the others' lists
  std::optional<app_audio::platform::AudioTarget> audio;
  bool audio_only = false;
  // A listen party needs an audio target; without one this is a video share.
  [[nodiscard]] bool is_listen_party() const { return audio_only && audio.has_value(); }
  bool operator==(const ScreenShareConfig&) const = default;
};

namespace send_event {
// Exactly once, when the session is over; `error` says why a share that was
// not stopped could not start or go on (the capture refused, the server did
// not answer), in words for the window.
struct Ended {
  std::optional<std::string> error;
};
struct RestoreToken {
  std::string token;
};
struct Stats {
  models::ShareStats stats;
};
}  // namespace send_event

using SendEvent = std::variant<send_event::Ended, send_event::RestoreToken, send_event::Stats>;

// What the encode thread needs to publish the stream's still snapshots.
struct SnapshotSink {
  std::string producer_id;  // the video producer; empty without one
  std::optional<rt::Sender<std::string>> ws;
};

// One encoded access unit.
struct EncodedFrame {
  std::vector<std::uint8_t> data;                   // Annex B byte stream
  bool keyframe = false;                            // a forced IDR picture
  std::chrono::steady_clock::time_point timestamp;  // when the frame was taken for encoding
};

// Set by the paced sender when a receiver asks for a keyframe; the encoder
// takes and clears it in one step before each frame.
using KeyframeFlag = std::shared_ptr<std::atomic<bool>>;

// ---------------------------------------------------------------------------
// The share's application-audio path ("screenshare-audio-encode").

// One Opus packet: 20 ms of stereo at 48 kHz.
using OpusPacket = std::vector<std::uint8_t>;

// How the audio path starts its capture; tests hand in their own source.
using AudioCaptureStarter = std::function<Result<app_audio::AppAudioHandle>(app_audio::platform::AudioTarget,
                                                                            app_audio::SampleSender)>;

// The body of "screenshare-audio-encode": captures the target's audio,
// encodes every 1,920 samples (20 ms of interleaved stereo) as one Opus packet
// on `opus`, and ends when the capture ends or nobody takes the packets any
// more (noticed at the next send, or within 500 ms when no audio comes); the
// capture stops before the packet queue closes. A capture that cannot start
// is its error, in words for the user (no PipeWire daemon: the sound server
// is not running); the log keeps the system's. Blocks its thread; logs its
// own end.
Result<void> run_audio_encode(app_audio::platform::AudioTarget target, rt::Sender<OpusPacket> opus,
                              const AudioCaptureStarter& start_capture = app_audio::start_capture);

// One message per press on the preview window.
using PreviewPresses = rt::Receiver<std::monostate>;

// The body of "screenshare-preview-toggle": flips `preview_hidden` once per
// press; returns when the press queue closes. Blocks its thread.
void run_preview_toggle(PreviewPresses presses, std::shared_ptr<std::atomic<bool>> preview_hidden);

}  // namespace kestrune::screenshare::send
