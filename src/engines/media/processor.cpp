// libwebrtc-audio-processing (the 0.3 interface) behind AudioProcessor.
//
// The mapping onto that interface, module by module:
// - streams: 48 kHz mono capture and render, 10 ms frames of floats;
// - pre-amplifier, capture level adjustment: the interface has neither; nothing is applied;
// - high-pass filter: switched off;
// - echo canceller: EchoCancellation on or off, with its metrics and delay
//   logging for the statistics line; the extended filter and delay-agnostic
//   estimation are switched on (the pipeline switches, with the experimental
//   analog AGC and the experimental suppressor off);
// - classic suppressor: NoiseSuppression with its four levels; the interface
//   always analyses the echo canceller's output, so that switch has no setting;
// - gain control: GainControl in adaptive digital mode; headroom 8 dB is the
//   target level of -8 dBFS, the largest gain of 24 dB its compression gain,
//   with the limiter on. Initial gain, gain-change rate and output noise
//   limit have no setting in this interface;
// - speech probability: the suppressor's estimate, from an instance of its own
//   that sees the unprocessed frame.

#include "media/processor.hpp"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>

namespace kestrune::media {

class Engine {
 public:
  Engine() {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    apm_->Initialize(
        webrtc::ProcessingConfig{{webrtc::StreamConfig(kRate, 1), webrtc::StreamConfig(kRate, 1),
                                  webrtc::StreamConfig(kRate, 1), webrtc::StreamConfig(kRate, 1)}});
  }

  void configure(const EngineSettings& e) {
    apm_->high_pass_filter()->Enable(e.high_pass_filter);
    auto* aec = apm_->echo_cancellation();
    aec->Enable(e.echo_canceller);
    if (e.echo_canceller) {
      aec->enable_metrics(e.echo_metrics);
      aec->enable_delay_logging(e.echo_metrics);
    }
    auto* ns = apm_->noise_suppression();
    static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh};
    ns->set_level(kLevels[std::clamp(e.noise_level, 0, 3)]);
    ns->Enable(e.noise_suppressor);
    auto* agc = apm_->gain_control();
    agc->set_mode(webrtc::GainControl::kAdaptiveDigital);
    agc->set_target_level_dbfs(e.agc_target_level_dbfs);
    agc->set_compression_gain_db(e.agc_compression_gain_db);
    agc->enable_limiter(e.agc_limiter);
    agc->Enable(e.gain_control);
    applied_ = e;
    ++configurations_;
  }

  bool process(std::span<float> frame) {
    float* channel = frame.data();
    const webrtc::StreamConfig config(kRate, 1);
    // The echo canceller wants the delay before every frame.
    if (applied_.echo_canceller) apm_->set_stream_delay_ms(delay_);
    const int rc = apm_->ProcessStream(&channel, config, config, &channel);
    return rc == webrtc::AudioProcessing::kNoError ||
           rc == webrtc::AudioProcessing::kBadStreamParameterWarning;
  }
  bool render(std::span<const float> frame) {
    const float* in = frame.data();
    std::array<float, kFrame10> scratch{};
    float* out = scratch.data();
    const webrtc::StreamConfig config(kRate, 1);
    return apm_->ProcessReverseStream(&in, config, config, &out) == webrtc::AudioProcessing::kNoError;
  }
  float speech_probability() const { return apm_->noise_suppression()->speech_probability(); }
  void set_delay(int ms) {
    delay_ = ms;
    apm_->set_stream_delay_ms(ms);
  }
  int delay() const { return delay_; }

  EchoStats echo_stats() const {
    EchoStats out;
    auto* aec = apm_->echo_cancellation();
    if (!aec->is_enabled()) return out;
    int median = 0, deviation = 0;
    float poor = 0;
    if (aec->GetDelayMetrics(&median, &deviation, &poor) == webrtc::AudioProcessing::kNoError && median >= 0)
      out.delay_ms = median;
    webrtc::EchoCancellation::Metrics metrics{};
    if (aec->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError) {
      out.erl_db = static_cast<float>(metrics.echo_return_loss.instant);
      out.erle_db = static_cast<float>(metrics.echo_return_loss_enhancement.instant);
    }
    return out;
  }

  EngineSettings applied_;
  std::uint64_t configurations_ = 0;
  int delay_ = 0;

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
};

EngineSettings engine_settings(const ProcessingSettings& s, bool initial) {
  const bool neural = s.ns_engine == models::NsEngine::deep_filter;
  EngineSettings e;
  e.echo_canceller = s.echo_cancellation;
  e.echo_metrics = s.echo_cancellation;
  e.noise_suppressor = s.noise_suppression && (initial || !neural);
  e.noise_level = static_cast<int>(s.noise_suppression_level);
  e.gain_control = s.agc_enabled && (initial || !(s.noise_suppression && neural));
  return e;
}

EngineSettings post_suppression_settings() {
  EngineSettings e;
  e.gain_control = true;
  return e;
}

ProcessingSettings classic_form(ProcessingSettings s) {
  s.dfn_atten_limit_db = 0.0f;
  s.ns_engine = models::NsEngine::vozivu;
  s.dfn_model = models::DfnModel::LowLatency;
  return s;
}

ProcessingSettings neural_form(ProcessingSettings s) {
  s.dfn_atten_limit_db = 0.0f;
  s.dfn_model = models::DfnModel::LowLatency;
  return s;
}

AudioProcessor::AudioProcessor() : engine_(std::make_unique<Engine>()) {}
AudioProcessor::~AudioProcessor() = default;

std::shared_ptr<AudioProcessor> AudioProcessor::create(const ProcessingSettings& settings) {
  std::shared_ptr<AudioProcessor> p(new AudioProcessor());
  p->engine_->configure(engine_settings(settings, true));
  p->last_ = classic_form(settings);
  return p;
}

void AudioProcessor::begin_capture_frame(const ProcessingSettings& settings, int delay_ms) {
  std::lock_guard lock(mutex_);
  if (!(settings == last_)) {
    engine_->configure(engine_settings(settings));
    last_ = settings;
  }
  engine_->set_delay(std::clamp(delay_ms, 0, 500));
}

bool AudioProcessor::process_capture(std::span<float> frame) {
  std::lock_guard lock(mutex_);
  return engine_->process(frame);
}

bool AudioProcessor::process_render(std::span<const float> frame) {
  std::lock_guard lock(mutex_);
  return engine_->render(frame);
}

void AudioProcessor::reset_echo_path() {
  {
    std::lock_guard lock(mutex_);
    if (!last_.echo_cancellation) return;
    auto off = engine_settings(last_);
    off.echo_canceller = false;
    off.echo_metrics = false;
    engine_->configure(off);
    engine_->configure(engine_settings(last_));
  }
  latency_known.store(false, std::memory_order_release);
}

ProcessingSettings AudioProcessor::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}
EngineSettings AudioProcessor::applied() const {
  std::lock_guard lock(mutex_);
  return engine_->applied_;
}
int AudioProcessor::stream_delay_ms() const {
  std::lock_guard lock(mutex_);
  return engine_->delay();
}
std::uint64_t AudioProcessor::configurations() const {
  std::lock_guard lock(mutex_);
  return engine_->configurations_;
}
EchoStats AudioProcessor::echo_stats() const {
  std::lock_guard lock(mutex_);
  return engine_->echo_stats();
}

PostGain::PostGain() : engine_(std::make_unique<Engine>()) {
  engine_->configure(post_suppression_settings());
}
PostGain::~PostGain() = default;
bool PostGain::process(std::span<float> frame) { return engine_->process(frame); }

VadProbe::VadProbe() : engine_(std::make_unique<Engine>()) {
  EngineSettings e;
  e.noise_suppressor = true;
  e.noise_level = 1;
  engine_->configure(e);
}
VadProbe::~VadProbe() = default;

float VadProbe::probability(std::span<const float> frame) {
  // The float interface takes [-1, 1]: undo the 16-bit scaling for it.
  std::array<float, kFrame10> copy{};
  const std::size_t n = std::min(frame.size(), copy.size());
  for (std::size_t i = 0; i < n; ++i) copy[i] = frame[i] / 32768.0f;
  if (!engine_->process(std::span<float>(copy.data(), n))) return 0.0f;
  return engine_->speech_probability();
}

float Gate::target() const { return hold < 16 ? 1.0f - static_cast<float>(hold) * 0.0625f : 0.0f; }

void Gate::apply(bool open, std::span<float> chunk) {
  if (open) {
    hold = 0;
  } else if (hold != UINT32_MAX) {
    ++hold;
  }
  const float to = open ? 1.0f : target();
  constexpr float kStep = 1.0f / 480.0f;
  for (float& s : chunk) {
    if (gain < to)
      gain = std::min(to, gain + kStep);
    else if (gain > to)
      gain = std::max(to, gain - kStep);
    s *= gain;
  }
}

}  // namespace kestrune::media
