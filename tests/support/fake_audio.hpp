#pragma once
// A fake audio device layer. Tests hand a FakeAudioHost to the engine (media::AudioSystem)
// with named devices. A device's open stream is driven either by the test
// (feed an input buffer, drain an output buffer, each with timestamps) or,
// after `run_in_real_time`, by a thread of its own every 10 ms: input from a
// signal function, output recorded. Any stream can be made to report an
// error such as a lost device.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/device.hpp"

namespace kestrune::testing {

class FakeAudioStream;

class FakeAudioDevice final : public media::Device, public std::enable_shared_from_this<FakeAudioDevice> {
 public:
  FakeAudioDevice(std::string name, bool input, bool output, media::StreamConfig config);

  std::string name() const override { return name_; }
  bool supports_input() const override { return input_; }
  bool supports_output() const override { return output_; }
  Result<media::StreamConfig> default_input_config() override;
  Result<media::StreamConfig> default_output_config() override;
  Result<std::unique_ptr<media::Stream>> open_input(media::StreamConfig config, media::InputCallback data,
                                                    media::ErrorCallback error) override;
  Result<std::unique_ptr<media::Stream>> open_output(media::StreamConfig config, media::OutputCallback data,
                                                     media::ErrorCallback error) override;

  // Opening fails with this text while set.
  void fail_open(std::optional<std::string> text);
  // Streams opened from now on run by themselves: input from `signal(frame)`
  // (the same value on every channel), output recorded at 48 kHz mono.
  void run_in_real_time(std::function<float(std::uint64_t frame)> signal = {});

  // The stream opened last, while it is open.
  [[nodiscard]] FakeAudioStream* stream();
  [[nodiscard]] int opened() const { return opened_.load(); }
  [[nodiscard]] const media::StreamConfig& config() const { return config_; }

  // Recorded output of real-time streams (first channel), with the instant of its first sample.
  [[nodiscard]] std::vector<float> recorded() const;
  void clear_recorded();
  [[nodiscard]] media::AudioInstant recording_start() const;

 private:
  friend class FakeAudioStream;
  void closed(FakeAudioStream* stream);
  void record(std::span<const float> interleaved, unsigned channels, media::AudioInstant at);

  std::string name_;
  bool input_, output_;
  media::StreamConfig config_;
  mutable std::mutex mutex_;
  std::optional<std::string> fail_open_;
  bool real_time_ = false;
  std::function<float(std::uint64_t)> signal_;
  FakeAudioStream* stream_ = nullptr;
  std::atomic<int> opened_{0};
  std::vector<float> recorded_;
  std::optional<media::AudioInstant> recording_start_;
};

class FakeAudioStream final : public media::Stream {
 public:
  FakeAudioStream(std::shared_ptr<FakeAudioDevice> device, media::StreamConfig config,
                  media::InputCallback in, media::OutputCallback out, media::ErrorCallback error,
                  bool real_time);
  ~FakeAudioStream() override;

  void feed(std::span<const float> interleaved, const media::StreamTimes& times);
  std::vector<float> drain(std::size_t frames, const media::StreamTimes& times);
  void raise(media::StreamError error);

 private:
  void run();
  std::shared_ptr<FakeAudioDevice> device_;
  media::StreamConfig config_;
  media::InputCallback in_;
  media::OutputCallback out_;
  media::ErrorCallback error_;
  std::mutex callback_mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Listed from the blocking pool while a test adds devices on the main thread:
// every member is read and written under one lock.
class FakeAudioHost final : public media::Host {
 public:
  std::shared_ptr<FakeAudioDevice> add(std::string name, bool input, bool output, media::StreamConfig config);
  void set_default_input(std::shared_ptr<FakeAudioDevice> device);
  void set_default_output(std::shared_ptr<FakeAudioDevice> device);
  void fail_listing(bool fail);

  Result<std::vector<std::shared_ptr<media::Device>>> devices() override;
  std::shared_ptr<media::Device> default_input() override;
  std::shared_ptr<media::Device> default_output() override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAudioDevice>> devices_;
  std::shared_ptr<FakeAudioDevice> default_input_, default_output_;
  bool fail_listing_ = false;
};

}  // namespace kestrune::testing
