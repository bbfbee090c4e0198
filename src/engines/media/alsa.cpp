// The ALSA host: devices from the PCM name hints, one thread per stream that
// reads or writes one period at a time in 32-bit floats.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "media/device.hpp"
#include "media/log.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::media {

namespace {

std::string alsa_error(std::string_view what, int code) {
  return fmt::format("{}: {}", what, snd_strerror(code));
}

// Takes ALSA's negative codes: -EPIPE becomes xrun. The result steers run(): device_not_available
// ends its thread, the other kinds first get a recovery attempt. A suspended device (ESTRPIPE)
// counts as not available.
StreamErrorKind kind_of(int code) {
  switch (-code) {
    case EPIPE:
      return StreamErrorKind::xrun;
    case ENODEV:
    case EBADFD:
    case ESTRPIPE:
    case EIO:
      return StreamErrorKind::device_not_available;
    default:
      return StreamErrorKind::other;
  }
}

// Owns the handle; a copy would close it twice.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

Result<void> open_pcm(Pcm& pcm, const std::string& name, bool input) {
  int rc =
      snd_pcm_open(&pcm.handle, name.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    // Null keeps the destructor from closing a handle that was never opened.
    pcm.handle = nullptr;
    return fail(alsa_error("snd_pcm_open " + name, rc));
  }
  return {};
}

// Opens the device just long enough to ask; the parameters are narrowed but never installed, and
// the handle closes on return.
Result<StreamConfig> probe(const std::string& name, bool input) {
  Pcm pcm;
  KESTRUNE_TRY(open_pcm(pcm, name, input));
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  if (int rc = snd_pcm_hw_params_any(pcm.handle, params); rc < 0)
    return fail(alsa_error("snd_pcm_hw_params_any", rc));
  unsigned min_ch = 1, max_ch = 2;
  snd_pcm_hw_params_get_channels_min(params, &min_ch);
  snd_pcm_hw_params_get_channels_max(params, &max_ch);
  StreamConfig config;
  // Stereo where possible, else the nearest count: a range of 1 to 1 gives 1, 1 to 2 gives 2, 4 to
  // 8 gives 4.
  config.channels = std::clamp(2u, std::max(min_ch, 1u), std::max(max_ch, 1u));
  unsigned rate = 48000;
  int dir = 0;
  if (snd_pcm_hw_params_set_channels(pcm.handle, params, config.channels) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm.handle, params, &rate, &dir) < 0)
    return fail("the device offers no usable configuration");
  config.rate = rate;
  return config;
}

// One direction per stream: a set in_ means capture, otherwise out_ supplies playback. The
// callbacks, error_ included, run on the stream's own thread, so they must not destroy the stream,
// whose destructor joins that thread.
class AlsaStream final : public Stream {
 public:
  AlsaStream(std::unique_ptr<Pcm> pcm, StreamConfig config, snd_pcm_uframes_t period, InputCallback in,
             OutputCallback out, ErrorCallback error)
      : pcm_(std::move(pcm)),
        config_(config),
        period_(period),
        in_(std::move(in)),
        out_(std::move(out)),
        error_(std::move(error)),
        thread_(
            in_ ? "alsa-capture" : "alsa-playback", [this] { run(); }, [this] { stop_.store(true); }) {}
  ~AlsaStream() override {
    // The thread must be gone before the handle is dropped and closed, as it uses both. The drop
    // discards queued frames instead of playing them out.
    thread_.request_stop();
    thread_.join();
    snd_pcm_drop(pcm_->handle);
  }

 private:
  void run() {
    // Interleaved samples, allocated once so the loop needn't: 480 frames of stereo are 960
    // floats.
    std::vector<float> buffer(period_ * config_.channels);
    const auto start = AudioClock::now();
    std::uint64_t frames_done = 0;
    bool input = static_cast<bool>(in_);
    // The loop reads only after a wait reports data, so capture can't be left to start with the
    // first read.
    if (input) snd_pcm_start(pcm_->handle);
    while (!stop_.load()) {
      // A device that stalls would hold a read or write for good: they are
      // made only once a period is ready, and the stop is looked at between
      // waits.
      const int ready = snd_pcm_wait(pcm_->handle, kWaitMs);
      if (ready == 0) continue;
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(pcm_->handle, &delay) < 0) delay = 0;
      const auto now = AudioClock::now();
      // 480 frames at 48000 Hz are 10 ms. Multiplying before dividing keeps the fraction.
      const auto delay_time =
          std::chrono::nanoseconds(static_cast<std::int64_t>(delay) * 1'000'000'000 / config_.rate);
      snd_pcm_sframes_t n = 0;
      if (ready < 0) {
        // A failed wait takes the same error path as a failed read or write.
        n = ready;
      } else if (input) {
        n = snd_pcm_readi(pcm_->handle, buffer.data(), period_);
        // A read may return fewer frames than a period, and only those are passed on. The delay
        // was measured before the read and still includes them, so now minus delay is about when
        // the first was captured.
        if (n > 0)
          in_(std::span<const float>(buffer.data(), static_cast<std::size_t>(n) * config_.channels),
              StreamTimes{AudioClock::now(), now - delay_time});
      } else {
        // The callback must fill the whole span: it still holds the previous period's samples. now
        // plus delay is about when its first frame is heard.
        out_(std::span<float>(buffer), StreamTimes{now, now + delay_time});
        n = snd_pcm_writei(pcm_->handle, buffer.data(), period_);
      }
      if (n < 0) {
        const auto kind = kind_of(static_cast<int>(n));
        error_(StreamError{kind, snd_strerror(static_cast<int>(n))});
        // Ends the thread, not the stream object; no further callbacks come.
        if (kind == StreamErrorKind::device_not_available) return;
        if (snd_pcm_recover(pcm_->handle, static_cast<int>(n), 1) < 0) return;
        // Recovery leaves capture prepared but not running. Playback restarts by itself once its
        // buffer fills to the start threshold.
        if (input) snd_pcm_start(pcm_->handle);
        continue;
      }
      // Devices such as "null" take periods at once: keep to real time.
      frames_done += static_cast<std::uint64_t>(n);
      const auto due = start + std::chrono::nanoseconds(frames_done * 1'000'000'000 / config_.rate);
      const auto period_time = std::chrono::nanoseconds(period_ * 1'000'000'000 / config_.rate);
      // At most one period ahead: if three 10 ms periods were taken at once, due is 30 ms after
      // the start and the loop sleeps until 20 ms.
      if (due - AudioClock::now() > period_time) std::this_thread::sleep_until(due - period_time);
    }
  }

  std::unique_ptr<Pcm> pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  InputCallback in_;
  OutputCallback out_;
  ErrorCallback error_;
  // Also bounds how long a waiting thread takes to notice the destructor's stop.
  static constexpr int kWaitMs = 100;
  std::atomic<bool> stop_{false};
  rt::OwnedThread thread_;  // last: it runs on the members above
};

// 10 ms periods. A playback buffer is kept full, so its size is the output's
// latency: two periods, enough for the callback's wake-up. A capture buffer
// costs no latency (a period is read as soon as it is complete): four give
// room for a late wake-up.
constexpr unsigned kPeriodsOut = 2, kPeriodsIn = 4;

// The period size in frames.
Result<snd_pcm_uframes_t> configure(Pcm& pcm, StreamConfig config, bool input) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = config.rate;
  // 48000 Hz gives 480 frames, and a buffer of 960 for playback or 1920 for capture.
  snd_pcm_uframes_t period = std::max(config.rate / 100, 1u);
  snd_pcm_uframes_t buffer = period * (input ? kPeriodsIn : kPeriodsOut);
  int dir = 0;
  // Each call narrows what the next may choose from, and the first failure skips the rest. The
  // last one installs the result, which the software parameters below require.
  int rc = snd_pcm_hw_params_any(pcm.handle, hw);
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate_resample(pcm.handle, hw, 1);
  if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm.handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm.handle, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm.handle, hw, config.channels);
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate_near(pcm.handle, hw, &rate, &dir);
  if (rc >= 0) rc = snd_pcm_hw_params_set_period_size_near(pcm.handle, hw, &period, &dir);
  if (rc >= 0) rc = snd_pcm_hw_params_set_buffer_size_near(pcm.handle, hw, &buffer);
  if (rc >= 0) rc = snd_pcm_hw_params(pcm.handle, hw);
  if (rc < 0) return fail(alsa_error("snd_pcm_hw_params", rc));
  // The device may grant another period than requested; run() sizes its buffer and transfers by
  // the returned value.
  if (snd_pcm_hw_params_get_period_size(hw, &period, &dir) < 0 || period == 0) period = config.rate / 100;
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  rc = snd_pcm_sw_params_current(pcm.handle, sw);
  // Playback starts once its buffer is full; capture is started by hand.
  if (rc >= 0) rc = snd_pcm_sw_params_set_start_threshold(pcm.handle, sw, input ? 1 : buffer);
  // Makes snd_pcm_wait report ready only when a whole period can be moved, as run() relies on.
  if (rc >= 0) rc = snd_pcm_sw_params_set_avail_min(pcm.handle, sw, period);
  if (rc >= 0) rc = snd_pcm_sw_params(pcm.handle, sw);
  if (rc < 0) return fail(alsa_error("snd_pcm_sw_params", rc));
  return period;
}

Result<std::unique_ptr<Stream>> open_stream(const std::string& name, StreamConfig config, InputCallback in,
                                            OutputCallback out, ErrorCallback error) {
  // run() divides by the rate, so zero must not get through.
  if (config.channels == 0 || config.rate == 0) return fail("the device reports no channels");
  auto pcm = std::make_unique<Pcm>();
  const bool input = static_cast<bool>(in);
  KESTRUNE_TRY(open_pcm(*pcm, name, input));
  const auto period = KESTRUNE_TRY(configure(*pcm, config, input));
  std::unique_ptr<Stream> stream = std::make_unique<AlsaStream>(std::move(pcm), config, period, std::move(in),
                                                                std::move(out), std::move(error));
  return stream;
}

class AlsaDevice final : public Device {
 public:
  AlsaDevice(std::string pcm, std::string display, bool input, bool output)
      : pcm_(std::move(pcm)), display_(std::move(display)), input_(input), output_(output) {}
  std::string name() const override { return display_; }
  bool supports_input() const override { return input_; }
  bool supports_output() const override { return output_; }
  Result<StreamConfig> default_input_config() override { return probe(pcm_, true); }
  Result<StreamConfig> default_output_config() override { return probe(pcm_, false); }
  Result<std::unique_ptr<Stream>> open_input(StreamConfig config, InputCallback data,
                                             ErrorCallback error) override {
    return open_stream(pcm_, config, std::move(data), nullptr, std::move(error));
  }
  Result<std::unique_ptr<Stream>> open_output(StreamConfig config, OutputCallback data,
                                              ErrorCallback error) override {
    return open_stream(pcm_, config, nullptr, std::move(data), std::move(error));
  }

 private:
  std::string pcm_, display_;
  bool input_, output_;
};

class AlsaHost final : public Host {
 public:
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    void** hints = nullptr;
    if (int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0)
      return fail(alsa_error("snd_device_name_hint", rc));
    std::vector<std::shared_ptr<Device>> out;
    // The list ends with a null pointer. A missing IOID means that the device works in both
    // directions.
    for (void** h = hints; *h != nullptr; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name != nullptr) {
        std::string io = ioid ? ioid : "";
        std::string display = desc ? desc : name;
        std::replace(display.begin(), display.end(), '\n', ' ');
        out.push_back(std::make_shared<AlsaDevice>(name, display, io.empty() || io == "Input",
                                                   io.empty() || io == "Output"));
      }
      // The hint strings are malloc'ed and the caller's to free; free accepts the null ones.
      free(name);
      free(desc);
      free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }
  std::shared_ptr<Device> default_input() override { return alsa_device("default"); }
  std::shared_ptr<Device> default_output() override { return alsa_device("default"); }
};

}  // namespace

std::shared_ptr<Host> alsa_host() {
  static const std::shared_ptr<Host> host = std::make_shared<AlsaHost>();
  return host;
}

// The name isn't looked up here: a wrong one, or an unsupported direction, shows only when the
// device is opened.
std::shared_ptr<Device> alsa_device(std::string pcm_name) {
  auto display = pcm_name;
  return std::make_shared<AlsaDevice>(std::move(pcm_name), std::move(display), true, true);
}

}  // namespace kestrune::media
