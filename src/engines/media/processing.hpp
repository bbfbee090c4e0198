#pragma once
// The processing settings that the capture threads of the voice session and
// of the microphone test apply. The audio engine comes with the voice engine.

#include "models/prefs_audio.hpp"

namespace kestrune::media {

struct ProcessingSettings {
  float vad_threshold_db = -50.0f;
  float dfn_atten_limit_db = 30.0f;
  models::NoiseSuppressionLevel noise_suppression_level = models::NoiseSuppressionLevel::moderate;
  bool vad_gate = true;  // voice activity gating: vad_enabled and the voice-activity mode
  models::VadMode vad_mode = models::VadMode::automatic;
  bool noise_suppression = true;
  models::NsEngine ns_engine = models::NsEngine::vozivu;
  models::DfnModel dfn_model = models::DfnModel::LowLatency;
  bool agc_enabled = true;
  bool echo_cancellation = true;
  bool operator==(const ProcessingSettings&) const = default;
};

// The ten values as the audio settings give them.
[[nodiscard]] constexpr ProcessingSettings processing_from(const models::AudioSettings& a) {
  return ProcessingSettings{
      .vad_threshold_db = a.vad_threshold_db,
      .dfn_atten_limit_db = a.dfn_atten_limit_db,
      .noise_suppression_level = a.noise_suppression_level,
      .vad_gate = a.vad_enabled && a.voice_mode == models::VoiceMode::voice_activity,
      .vad_mode = a.vad_mode,
      .noise_suppression = a.noise_suppression,
      .ns_engine = a.ns_engine,
      .dfn_model = a.dfn_model,
      .agc_enabled = a.agc_enabled,
      .echo_cancellation = a.echo_cancellation,
  };
}

}  // namespace kestrune::media
