#pragma once
// Plays the audio of a watched share or a listen party on the local output,
// one output stream per share, apart from the voice call's mixer.
//
//   auto out = ShareAudioOut::create(*args.audio_host, args.audio, volume);   // on the session's thread
//   if (!out) return fail(out.error());                          // "no output device", or the layer's text
//   out->push(decoded);                                          // interleaved stereo, 48 kHz
//
// The session pushes decoded Opus frames; the device's playback thread pulls
// them at its own rate. Playback waits until 40 ms are queued, goes silent
// again when the queue runs dry, and converts 48 kHz to the device rate by
// linear interpolation. At most 500 ms wait in the queue: a sender that runs
// ahead of the device (clock drift, a burst after a stall) loses its oldest
// audio instead of growing the delay and the memory without end.

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "media/device.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"

namespace kestrune::screenshare::share_audio_out {

// Playback starts once the queue holds more than this many samples (1,920
// stereo frames, 40 ms at 48 kHz).
inline constexpr std::size_t kPrimeAbove = 3839;
// The most samples the queue keeps: 24,000 stereo frames, 500 ms at 48 kHz.
inline constexpr std::size_t kMaxQueued = 48'000;

// A first-in first-out queue of samples in one buffer allocated up front, so
// that neither end allocates while audio plays.
class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity) : buffer_(capacity) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return buffer_.size(); }
  [[nodiscard]] float pop();  // not on an empty queue
  void drop_front(std::size_t count);
  // Appends; the caller keeps the total within the capacity.
  void append(std::span<const float> samples);

 private:
  std::vector<float> buffer_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The state the pushing session and the playback callback share.
struct SharedPlayback {
  explicit SharedPlayback(std::size_t capacity = kMaxQueued) : samples(capacity) {}

  std::mutex mutex;
  SampleQueue samples;  // interleaved stereo at 48 kHz
  bool primed = false;  // set by a push past kPrimeAbove, cleared when the queue runs dry
};

// The push rule, for the output and its tests: appends under the lock, drops
// the oldest whole frames past the capacity, then primes past kPrimeAbove.
void push_samples(SharedPlayback& shared, std::span<const float> samples);

// The data callback: all state of one output stream's playback, usable
// without a device in tests. Runs on the device layer's playback thread;
// allocates nothing and holds the shared lock for one device buffer.
class PlaybackRenderer {
 public:
  PlaybackRenderer(std::shared_ptr<SharedPlayback> shared, std::shared_ptr<rt::AtomicF32> gain,
                   media::StreamConfig config);

  // Fills the whole buffer, interleaved by the stream's channel count.
  void render(std::span<float> interleaved);

  [[nodiscard]] double step() const { return step_; }

 private:
  struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
  };
  StereoFrame take_frame();  // under the shared lock

  std::shared_ptr<SharedPlayback> shared_;
  std::shared_ptr<rt::AtomicF32> gain_;
  unsigned channels_;
  double step_;  // 48,000 / the device rate
  double phase_ = 0.0;
  StereoFrame previous_;
  StereoFrame next_;
};

// A running share-audio output. Dropping it stops the stream and releases the
// device; samples still queued are discarded.
class ShareAudioOut {
 public:
  // The output device of `host` whose display name equals
  // `settings.output_device` exactly, else (no name, no match, no list) the default one; fails with
  // "no output device" when there is none, and with the device layer's text
  // when its default configuration, or building or starting the stream, is
  // refused. The stream runs at the device's default rate and channel count
  // with float samples. `gain` is a linear volume read once per device buffer.
  [[nodiscard]] static Result<ShareAudioOut> create(media::Host& host, const models::AudioSettings& settings,
                                                    std::shared_ptr<rt::AtomicF32> gain);

  // Appends interleaved stereo samples at 48 kHz; never fails, waits at most
  // while the callback fills one device buffer.
  void push(std::span<const float> samples);

  ShareAudioOut(ShareAudioOut&&) noexcept = default;
  ShareAudioOut& operator=(ShareAudioOut&&) noexcept = default;
  ~ShareAudioOut() = default;

 private:
  ShareAudioOut(std::shared_ptr<SharedPlayback> shared, std::unique_ptr<media::Stream> stream)
      : shared_(std::move(shared)), stream_(std::move(stream)) {}

  std::shared_ptr<SharedPlayback> shared_;
  std::unique_ptr<media::Stream> stream_;  // destroyed first: the callback stops before the state goes
};

}  // namespace kestrune::screenshare::share_audio_out
