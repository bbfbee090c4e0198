/*
 * Carries interleaved 48 kHz stereo from whoever pushes it to an output device's callback, through
 * one ring buffer under a mutex. Pushing discards the oldest samples when the ring would overflow;
 * playback takes nothing until enough has gathered, and waits again once the ring runs dry. The
 * renderer interpolates linearly to the device's rate, applies the gain and spreads the result
 * over the device's channels.
 */
#include "screenshare/share_audio_out.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace kestrune::screenshare::share_audio_out {

namespace {

const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::share_audio_out");
  return logger;
}

constexpr double kSourceRate = 48'000.0;

}  // namespace

// ---------------------------------------------------------------------------
// SampleQueue

float SampleQueue::pop() {
  // The caller checks for an empty queue first, as take_frame does: size_ is unsigned and would
  // wrap below zero.
  const float value = buffer_[head_];
  head_ = head_ + 1 == buffer_.size() ? 0 : head_ + 1;
  --size_;
  return value;
}

void SampleQueue::drop_front(std::size_t count) {
  count = std::min(count, size_);
  head_ = (head_ + count) % buffer_.size();
  size_ -= count;
}

void SampleQueue::append(std::span<const float> samples) {
  const std::size_t capacity = buffer_.size();
  std::size_t tail = (head_ + size_) % capacity;
  while (!samples.empty()) {
    // Each run stops at the buffer's physical end: with capacity 8 and tail 6, five samples go in
    // as 2, then 3. Room is not checked here; push_samples makes it beforehand.
    const std::size_t run = std::min(samples.size(), capacity - tail);
    std::copy_n(samples.begin(), run, buffer_.begin() + static_cast<std::ptrdiff_t>(tail));
    samples = samples.subspan(run);
    size_ += run;
    tail = (tail + run) % capacity;
  }
}

// ---------------------------------------------------------------------------
// Pushing

void push_samples(SharedPlayback& shared, std::span<const float> samples) {
  std::lock_guard lock(shared.mutex);
  auto& queue = shared.samples;
  const std::size_t capacity = queue.capacity();
  // Whole stereo frames go, so left and right keep their places.
  if (samples.size() >= capacity) {
    std::size_t skip = samples.size() - capacity;
    // Rounding up keeps the first sample a left one: 11 samples for a capacity of 8 skip 4, not 3,
    // and leave 7.
    skip += skip & 1;
    samples = samples.subspan(skip);
    queue.drop_front(queue.size());
  }
  if (queue.size() + samples.size() > capacity) {
    std::size_t excess = queue.size() + samples.size() - capacity;
    excess += excess & 1;
    queue.drop_front(excess);
  }
  queue.append(samples);
  if (!shared.primed && queue.size() > kPrimeAbove) shared.primed = true;
}

// ---------------------------------------------------------------------------
// The data callback

PlaybackRenderer::PlaybackRenderer(std::shared_ptr<SharedPlayback> shared,
                                   std::shared_ptr<rt::AtomicF32> gain, media::StreamConfig config)
    : shared_(std::move(shared)),
      gain_(std::move(gain)),
      channels_(config.channels),
      step_(kSourceRate / static_cast<double>(config.rate)) {}

PlaybackRenderer::StereoFrame PlaybackRenderer::take_frame() {
  auto& shared = *shared_;
  if (!shared.primed) return {};
  StereoFrame frame;
  if (!shared.samples.empty()) frame.left = shared.samples.pop();
  if (!shared.samples.empty()) frame.right = shared.samples.pop();
  // Running dry ends playback until push_samples again sees more than kPrimeAbove samples, so a
  // late source causes one longer gap instead of many short ones.
  if (shared.samples.empty()) shared.primed = false;
  return frame;
}

void PlaybackRenderer::render(std::span<float> interleaved) {
  if (channels_ == 0) return;
  std::lock_guard lock(shared_->mutex);
  const float gain = gain_->load();
  for (std::size_t at = 0; at + channels_ <= interleaved.size(); at += channels_) {
    // phase_ is the output's position between previous_ and next_, in source frames. At 96 kHz it
    // advances by 0.5, so a source frame serves two outputs; at 44.1 kHz it advances by about
    // 1.088, so one output sometimes takes two.
    while (phase_ >= 1.0) {
      previous_ = next_;
      next_ = take_frame();
      phase_ -= 1.0;
    }
    const auto t = static_cast<float>(phase_);
    const float left = (previous_.left * (1.0f - t) + next_.left * t) * gain;
    const float right = (previous_.right * (1.0f - t) + next_.right * t) * gain;
    float* frame = interleaved.data() + at;
    if (channels_ == 1) {
      frame[0] = std::clamp((left + right) * 0.5f, -1.0f, 1.0f);
    } else {
      frame[0] = std::clamp(left, -1.0f, 1.0f);
      frame[1] = std::clamp(right, -1.0f, 1.0f);
      std::fill(frame + 2, frame + channels_, 0.0f);
    }
    phase_ += step_;
  }
}

// ---------------------------------------------------------------------------
// The output

Result<ShareAudioOut> ShareAudioOut::create(media::Host& host, const models::AudioSettings& settings,
                                            std::shared_ptr<rt::AtomicF32> gain) {
  auto device = media::select_output_device(host, settings.output_device);
  if (!device) return fail("no output device");
  const auto config = KESTRUNE_TRY(device->default_output_config());
  // A zero rate would make the renderer's step a division by zero.
  if (config.channels == 0 || config.rate == 0) return fail("the output device reports no channels");
  auto shared = std::make_shared<SharedPlayback>();
  auto renderer = std::make_shared<PlaybackRenderer>(shared, std::move(gain), config);
  // The callback's copy of the pointer keeps the renderer, and through it the shared queue, alive
  // as long as the callback exists.
  auto stream = KESTRUNE_TRY(device->open_output(
      config, [renderer](std::span<float> data, const media::StreamTimes&) { renderer->render(data); },
      [](const media::StreamError& error) {
        log().error("screenshare: audio device layer error on the share-audio output: {}", error.text);
      }));
  return ShareAudioOut(std::move(shared), std::move(stream));
}

void ShareAudioOut::push(std::span<const float> samples) { push_samples(*shared_, samples); }

}  // namespace kestrune::screenshare::share_audio_out
