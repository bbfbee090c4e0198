/*
 * Plays the part of audio hardware in tests: a host lists devices, a device opens streams, and a
 * stream passes buffers to the callbacks it was opened with. Buffers come from the test through
 * feed and drain, or from the stream's own thread once the device was switched to real time before
 * the open. Each stream holds its device by shared_ptr, while the device keeps just a raw pointer
 * back, which the stream's destructor clears. Callbacks run under the stream's lock; device state
 * has a separate one.
 */
#include "support/fake_audio.hpp"

namespace kestrune::testing {

FakeAudioDevice::FakeAudioDevice(std::string name, bool input, bool output, media::StreamConfig config)
    : name_(std::move(name)), input_(input), output_(output), config_(config) {}

Result<media::StreamConfig> FakeAudioDevice::default_input_config() {
  if (!input_) return fail("not an input device");
  return config_;
}
Result<media::StreamConfig> FakeAudioDevice::default_output_config() {
  if (!output_) return fail("not an output device");
  return config_;
}

// The device must be owned by a shared_ptr, as FakeAudioHost::add makes it, because
// shared_from_this throws otherwise. A set fail_open text ends the call before anything is counted
// or changed.
Result<std::unique_ptr<media::Stream>> FakeAudioDevice::open_input(media::StreamConfig config,
                                                                   media::InputCallback data,
                                                                   media::ErrorCallback error) {
  bool real_time = false;
  {
    std::lock_guard lock(mutex_);
    if (fail_open_) return fail(*fail_open_);
    real_time = real_time_;
  }
  // With real_time set, the thread may already be calling `data` before this function returns.
  auto stream = std::make_unique<FakeAudioStream>(shared_from_this(), config, std::move(data), nullptr,
                                                  std::move(error), real_time);
  {
    std::lock_guard lock(mutex_);
    stream_ = stream.get();
  }
  // Counted after stream_ is set, so a test that sees opened() grow can then take stream().
  ++opened_;
  return std::unique_ptr<media::Stream>(std::move(stream));
}

Result<std::unique_ptr<media::Stream>> FakeAudioDevice::open_output(media::StreamConfig config,
                                                                    media::OutputCallback data,
                                                                    media::ErrorCallback error) {
  bool real_time = false;
  {
    std::lock_guard lock(mutex_);
    if (fail_open_) return fail(*fail_open_);
    real_time = real_time_;
  }
  // The null input callback is what sends run() down its output branch.
  auto stream = std::make_unique<FakeAudioStream>(shared_from_this(), config, nullptr, std::move(data),
                                                  std::move(error), real_time);
  {
    std::lock_guard lock(mutex_);
    stream_ = stream.get();
  }
  ++opened_;
  return std::unique_ptr<media::Stream>(std::move(stream));
}

void FakeAudioDevice::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(text);
}

// Acts on later opens only: real_time_ is read at the open, and a running stream works on its own
// copy of the signal.
void FakeAudioDevice::run_in_real_time(std::function<float(std::uint64_t)> signal) {
  std::lock_guard lock(mutex_);
  real_time_ = true;
  signal_ = std::move(signal);
}

FakeAudioStream* FakeAudioDevice::stream() {
  std::lock_guard lock(mutex_);
  return stream_;
}

void FakeAudioDevice::closed(FakeAudioStream* stream) {
  std::lock_guard lock(mutex_);
  // An older stream that closes late must not wipe the pointer to a newer one, so only the stream
  // opened last clears it.
  if (stream_ == stream) stream_ = nullptr;
}

void FakeAudioDevice::record(std::span<const float> interleaved, unsigned channels, media::AudioInstant at) {
  std::lock_guard lock(mutex_);
  // The start stays that of the first buffer until clear_recorded resets it; later buffers are
  // simply appended, whatever their instant.
  if (!recording_start_) recording_start_ = at;
  // Stepping by `channels` keeps the first channel: 960 stereo samples leave 480. The step has to
  // be at least 1 for the loop to end.
  for (std::size_t i = 0; i < interleaved.size(); i += channels) recorded_.push_back(interleaved[i]);
}

std::vector<float> FakeAudioDevice::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

void FakeAudioDevice::clear_recorded() {
  std::lock_guard lock(mutex_);
  recorded_.clear();
  recording_start_.reset();
}

media::AudioInstant FakeAudioDevice::recording_start() const {
  std::lock_guard lock(mutex_);
  // A default-constructed instant stands for "nothing recorded yet".
  return recording_start_.value_or(media::AudioInstant{});
}

FakeAudioStream::FakeAudioStream(std::shared_ptr<FakeAudioDevice> device, media::StreamConfig config,
                                 media::InputCallback in, media::OutputCallback out,
                                 media::ErrorCallback error, bool real_time)
    : device_(std::move(device)),
      config_(config),
      in_(std::move(in)),
      out_(std::move(out)),
      error_(std::move(error)) {
  // Started in the body, when the members that run() uses have been initialised.
  if (real_time) thread_ = std::thread([this] { run(); });
}

FakeAudioStream::~FakeAudioStream() {
  stop_.store(true);
  // The thread uses the callbacks and the device, so it is joined before either goes. It may first
  // finish a sleep of up to about one buffer. A stream must not be destroyed from its own
  // real-time callback, which would have the thread join itself.
  if (thread_.joinable()) thread_.join();
  device_->closed(this);
}

void FakeAudioStream::feed(std::span<const float> interleaved, const media::StreamTimes& times) {
  // Feed, drain, raise and the real-time thread share this lock, so callbacks of one stream never
  // overlap. It is not recursive: a callback must not call these methods on its own stream.
  std::lock_guard lock(callback_mutex_);
  if (in_) in_(interleaved, times);
}

std::vector<float> FakeAudioStream::drain(std::size_t frames, const media::StreamTimes& times) {
  // Starts as zeros, so an input stream, having no output callback, yields silence. What is
  // drained here does not go into the device's recording.
  std::vector<float> buffer(frames * config_.channels);
  std::lock_guard lock(callback_mutex_);
  if (out_) out_(buffer, times);
  return buffer;
}

void FakeAudioStream::raise(media::StreamError error) {
  std::lock_guard lock(callback_mutex_);
  error_(error);
}

void FakeAudioStream::run() {
  // One buffer is 10 ms of frames: a rate of 48000 gives 480.
  const std::size_t frames = config_.rate / 100;
  std::vector<float> buffer(frames * config_.channels);
  std::function<float(std::uint64_t)> signal;
  {
    std::lock_guard lock(device_->mutex_);
    // Copied so that the signal is called without the device's lock.
    signal = device_->signal_;
  }
  const auto start = media::AudioClock::now();
  std::uint64_t done = 0;
  while (!stop_.load()) {
    // Reckoned from the start and the total of frames, not from the last wake, so delays do not
    // add up: at 48000, 480 frames done is 10 ms and 960 is 20 ms. After a late wake the next due
    // times have passed already, and the loop catches up without sleeping.
    const auto due = start + std::chrono::nanoseconds(done * 1'000'000'000ULL / config_.rate);
    std::this_thread::sleep_until(due);
    const auto now = media::AudioClock::now();
    if (in_) {
      for (std::size_t f = 0; f < frames; ++f) {
        const float v = signal ? signal(done + f) : 0.0f;
        for (unsigned c = 0; c < config_.channels; ++c) buffer[f * config_.channels + c] = v;
      }
      // The buffer's first frame was captured one buffer ago.
      feed(buffer, media::StreamTimes{now, now - std::chrono::milliseconds(10)});
    } else {
      // Clears the previous buffer, so frames the callback leaves unwritten are recorded as
      // silence.
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      {
        std::lock_guard lock(callback_mutex_);
        out_(buffer, media::StreamTimes{now, now + std::chrono::milliseconds(10)});
      }
      // Stamped with the same instant the callback was told its first frame would play.
      device_->record(buffer, config_.channels, now + std::chrono::milliseconds(10));
    }
    done += frames;
  }
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add(std::string name, bool input, bool output,
                                                    media::StreamConfig config) {
  auto device = std::make_shared<FakeAudioDevice>(std::move(name), input, output, config);
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  // The first device able to do a direction becomes its default; later ones change nothing unless
  // set_default_input or set_default_output is called.
  if (input && !default_input_) default_input_ = device;
  if (output && !default_output_) default_output_ = device;
  return device;
}

void FakeAudioHost::set_default_input(std::shared_ptr<FakeAudioDevice> device) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(device);
}

void FakeAudioHost::set_default_output(std::shared_ptr<FakeAudioDevice> device) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(device);
}

void FakeAudioHost::fail_listing(bool fail) {
  std::lock_guard lock(mutex_);
  fail_listing_ = fail;
}

Result<std::vector<std::shared_ptr<media::Device>>> FakeAudioHost::devices() {
  std::lock_guard lock(mutex_);
  // Only the listing fails; the default devices are still handed out.
  if (fail_listing_) return fail("listing failed");
  // A snapshot: devices added afterwards do not appear in it.
  return std::vector<std::shared_ptr<media::Device>>(devices_.begin(), devices_.end());
}

std::shared_ptr<media::Device> FakeAudioHost::default_input() {
  std::lock_guard lock(mutex_);
  return default_input_;
}

std::shared_ptr<media::Device> FakeAudioHost::default_output() {
  std::lock_guard lock(mutex_);
  return default_output_;
}

}  // namespace kestrune::testing
