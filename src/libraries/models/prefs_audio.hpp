/*
 * Holds the audio and screen-share preferences as plain structs and tells the JSON layer how to
 * read and write them. Each record has a describe() that ties keys to members, supplies values for
 * missing keys and collects unknown keys in `unknown`, so that loading and saving keeps them. The
 * enumerations pair their values with the stored texts and read through read_named_choice.
 * ScreenShareAudioChoice changes shape with its kind, so it has a hand-written read_value and a
 * write_value of its own instead of a describe().
 */
#pragma once
// Voice input and output, per-member playback, screen-share quality and the
// sound that goes with a share, as "prefs.json" stores them.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/unknown_keys.hpp"
#include "models/prefs_json.hpp"
#include "models/stream.hpp"  // StreamProfile

namespace kestrune::models {

enum class VadMode { automatic, manual };
enum class NoiseSuppressionLevel { low, moderate, high, very_high };
enum class NsEngine { vozivu, deep_filter };   // classic or neural suppressor
enum class DfnModel { LowLatency, Standard };  // about 10 ms or 30 ms of delay
enum class VoiceMode { voice_activity, push_to_talk };

// The initialisers serve an object built in code, while describe() below supplies what a missing
// key reads as. Apart from the two switches marked here the explicit values agree, so a changed
// default belongs in both places.
struct AudioSettings {
  std::optional<std::string> input_device;  // null: the system default
  std::optional<std::string> output_device;
  // At 1.0 samples stay unchanged; 0.5 halves their amplitude, about 6 dB down.
  float input_volume = 1.0f;  // linear gain
  float output_volume = 1.0f;
  bool vad_enabled = true;  // a key missing from a present object reads false
  VadMode vad_mode = VadMode::automatic;
  float vad_threshold_db = -50.0f;
  bool noise_suppression = true;  // a key missing from a present object reads false
  NoiseSuppressionLevel noise_suppression_level = NoiseSuppressionLevel::moderate;
  NsEngine ns_engine = NsEngine::vozivu;
  DfnModel dfn_model = DfnModel::LowLatency;
  float dfn_atten_limit_db = 30.0f;  // 100 or more: no limit
  bool agc_enabled = true;
  bool echo_cancellation = true;
  VoiceMode voice_mode = VoiceMode::voice_activity;
  std::uint32_t ptt_release_ms = 200;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  // Compares `unknown` too, so settings that differ only in a preserved key count as different. A
  // NaN in a float member makes an object unequal even to itself.
  bool operator==(const AudioSettings&) const = default;
};

// Muting is held apart from the volume, so clearing `muted` brings back the level set before.
struct UserAudioPref {
  float volume = 1.0f;
  bool muted = false;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const UserAudioPref&) const = default;
};

struct ScreenShareSettings {
  std::uint32_t resolution = 1080;  // lines
  std::uint32_t fps = 60;
  std::uint32_t bitrate_kbps = 5000;
  // Read through the overload in models/stream.hpp, so both "Game" and {"Game": null} are
  // accepted.
  StreamProfile profile = StreamProfile::Quality;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const ScreenShareSettings&) const = default;
};

// Which sound goes out with a screen share; `App` carries the application's name.
struct ScreenShareAudioChoice {
  enum class Kind { SharedApp, AllExceptSelf, App, None };
  Kind kind = Kind::SharedApp;
  std::string app;  // the picked application, only for Kind::App
  // Compares `app` for every kind, so `app` has to stay empty outside Kind::App, or two equal
  // choices would compare as different.
  bool operator==(const ScreenShareAudioChoice&) const = default;
};

// The texts are the stored form. An enumerator can be renamed in code, but a changed text no
// longer matches files already written.
constexpr auto describe(json::Type<VadMode>) {
  return json::enumeration<VadMode>("VadMode",
                                    {{VadMode::automatic, "automatic"}, {VadMode::manual, "manual"}});
}
constexpr auto describe(json::Type<NoiseSuppressionLevel>) {
  using L = NoiseSuppressionLevel;
  return json::enumeration<L>(
      "NoiseSuppressionLevel",
      {{L::low, "low"}, {L::moderate, "moderate"}, {L::high, "high"}, {L::very_high, "very_high"}});
}
constexpr auto describe(json::Type<NsEngine>) {
  return json::enumeration<NsEngine>("NsEngine",
                                     {{NsEngine::vozivu, "vozivu"}, {NsEngine::deep_filter, "deep_filter"}});
}
constexpr auto describe(json::Type<DfnModel>) {
  return json::enumeration<DfnModel>(
      "DfnModel", {{DfnModel::LowLatency, "low_latency"}, {DfnModel::Standard, "standard"}});
}
constexpr auto describe(json::Type<VoiceMode>) {
  return json::enumeration<VoiceMode>("VoiceMode", {{VoiceMode::voice_activity, "voice_activity"},
                                                    {VoiceMode::push_to_talk, "push_to_talk"}});
}

// The enumerations also read as {"name": null}.
template <class Src>
void read_value(Src& src, VadMode& out) {
  read_named_choice(src, out);
}
template <class Src>
void read_value(Src& src, NoiseSuppressionLevel& out) {
  read_named_choice(src, out);
}
template <class Src>
void read_value(Src& src, NsEngine& out) {
  read_named_choice(src, out);
}
template <class Src>
void read_value(Src& src, DfnModel& out) {
  read_named_choice(src, out);
}
template <class Src>
void read_value(Src& src, VoiceMode& out) {
  read_named_choice(src, out);
}

// For example, {"agc_enabled": false} reads with both volumes at 1.0, the threshold at -50 dB and
// a release time of 200 ms, but with voice detection and noise suppression off. The suppression
// level is spelled out because a value-initialised NoiseSuppressionLevel would be `low`, the first
// enumerator.
constexpr auto describe(json::Type<AudioSettings>) {
  using A = AudioSettings;
  auto no = [] { return false; };
  return json::record<A>(
             "AudioSettings", json::with_default("input_device", &A::input_device),
             json::with_default("output_device", &A::output_device),
             json::with_default("input_volume", &A::input_volume, [] { return 1.0f; }),
             json::with_default("output_volume", &A::output_volume, [] { return 1.0f; }),
             json::with_default("vad_enabled", &A::vad_enabled, no),
             json::with_default("vad_mode", &A::vad_mode),
             json::with_default("vad_threshold_db", &A::vad_threshold_db, [] { return -50.0f; }),
             json::with_default("noise_suppression", &A::noise_suppression, no),
             json::with_default("noise_suppression_level", &A::noise_suppression_level,
                                [] { return NoiseSuppressionLevel::moderate; }),
             json::with_default("ns_engine", &A::ns_engine), json::with_default("dfn_model", &A::dfn_model),
             json::with_default("dfn_atten_limit_db", &A::dfn_atten_limit_db, [] { return 30.0f; }),
             json::with_default("agc_enabled", &A::agc_enabled, [] { return true; }),
             json::with_default("echo_cancellation", &A::echo_cancellation, [] { return true; }),
             json::with_default("voice_mode", &A::voice_mode),
             json::with_default("ptt_release_ms", &A::ptt_release_ms, [] { return std::uint32_t{200}; }))
      .keeping_unknown_keys(&AudioSettings::unknown);
}

// An entry holding only "muted" still reads a volume of 1.0, so a missing volume does not silence
// the member.
constexpr auto describe(json::Type<UserAudioPref>) {
  return json::record<UserAudioPref>(
             "UserAudioPref", json::with_default("volume", &UserAudioPref::volume, [] { return 1.0f; }),
             json::with_default("muted", &UserAudioPref::muted))
      .keeping_unknown_keys(&UserAudioPref::unknown);
}

// The numbers repeat the member initialisers and must change with them. {"fps": 30} reads as 1080
// lines, 30 fps and 5000 kbit/s.
constexpr auto describe(json::Type<ScreenShareSettings>) {
  using S = ScreenShareSettings;
  return json::record<S>(
             "ScreenShareSettings",
             json::with_default("resolution", &S::resolution, [] { return std::uint32_t{1080}; }),
             json::with_default("fps", &S::fps, [] { return std::uint32_t{60}; }),
             json::with_default("bitrate_kbps", &S::bitrate_kbps, [] { return std::uint32_t{5000}; }),
             json::with_default("profile", &S::profile))
      .keeping_unknown_keys(&ScreenShareSettings::unknown);
}

// "SharedApp", "AllExceptSelf", "None", or a one-member object; {"App": name}
// is the only form of App.
template <class Src>
void read_value(Src& src, ScreenShareAudioChoice& out) {
  using json::detail::Kind;
  using K = ScreenShareAudioChoice::Kind;
  // `K` is the choice being read, while plain `Kind` in this function is the type of the next JSON
  // value. The match is exact, so "none" in lower case is refused.
  static constexpr std::pair<K, std::string_view> kNames[] = {
      {K::SharedApp, "SharedApp"}, {K::AllExceptSelf, "AllExceptSelf"}, {K::App, "App"}, {K::None, "None"}};
  // Nothing is returned after fail_here, so this relies on that call not coming back; the checks
  // below count on the same.
  auto lookup = [&](std::string_view name) {
    for (const auto& [kind, text] : kNames)
      if (text == name) return kind;
    src.fail_here(fmt::format(
        "unknown variant `{}`, expected one of `SharedApp`, `AllExceptSelf`, `App`, `None`", name));
  };
  // Clears a name left from an earlier value, since the paths other than App never touch `app`.
  out = {};
  if (src.peek() == Kind::string) {
    std::string name;
    src.read_string(name);
    out.kind = lookup(name);
    // A bare "App" passes the lookup but has no application name, so it is refused here.
    if (out.kind == K::App) src.fail_here("invalid type: unit variant, expected newtype variant");
    return;
  }
  if (src.peek() != Kind::object)
    src.fail_next(fmt::format("invalid type: {}, expected enum ScreenShareAudioChoice", src.describe_next()));
  typename Src::Object o;
  src.begin_object(o);
  std::string_view key;
  if (!src.next_key(o, key))
    src.fail_here("expected a variant of enum ScreenShareAudioChoice, found an empty map");
  // The name is checked before its value, so {"Foo": 1} is reported as an unknown variant and not
  // as a wrong value type.
  out.kind = lookup(key);
  if (out.kind == K::App) {
    if (src.peek() != Kind::string)
      src.fail_next(fmt::format("invalid type: {}, expected a string", src.describe_next()));
    src.read_string(out.app);
  } else {
    // Kinds without a name accept only null: {"None": null} reads as None, {"None": "x"} fails.
    if (src.peek() != Kind::null)
      src.fail_next(fmt::format("invalid type: {}, expected unit variant", src.describe_next()));
    src.read_null();
  }
  // Exactly one key is allowed. {"None": null, "App": "x"} fails here, when `out` already holds
  // None.
  if (src.next_key(o, key)) src.fail_here("expected a single variant of enum ScreenShareAudioChoice");
}

// read_value takes App only as an object, so a bare "App" written here could not be read back.
void write_value(json::Writer& w, const ScreenShareAudioChoice& choice);

}  // namespace kestrune::models
