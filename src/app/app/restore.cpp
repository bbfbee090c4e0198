#include "app/restore.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "account/create.hpp"
#include "app/servers_file.hpp"
#include "base/config_dir.hpp"
#include "media/links.hpp"
#include "rt/atomic_f32.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "ui/reactive.hpp"

namespace kestrune::app {

Restored create_state(bool has_dock_parent) {
  auto state = [&] {
    ui::Scope::Enter root(ui::Runtime::current().root_scope());
    return state::AppState::create(has_dock_parent);
  }();
  account::remove_old_unconfirmed_code_file();
  restore_servers(state, rt::clock()->wall_now());
  models::Prefs prefs = settings::load_prefs();
  json::UnknownKeys unknown = prefs.unknown;
  restore_prefs(state, std::move(prefs));
  return {state, std::move(unknown)};
}

void restore_servers(const state::AppState& state, rt::WallTime now) {
  auto servers = servers_file::read(base::config_dir());
  if (servers.empty()) return;
  std::string first = servers.front().address;
  state->server.servers.set(std::move(servers));
  state->voice.voice_resume.set(state::voice_resume::load(now));
  state->server.active_server.set(std::move(first));
}

void apply_quiet_sound_defaults(models::Prefs& prefs) {
  if (prefs.quiet_sound_defaults) return;
  prefs.quiet_sound_defaults = true;
  if (prefs.notifications.volume == 1.0f) prefs.notifications.volume = 0.35f;
  if (prefs.soundboard_volume == 1.0f) prefs.soundboard_volume = 0.35f;
}

namespace {

using models::Prefs;
using state::AppStateRecord;

// One stored preference and the signal of the state that holds it while the
// program runs: `field` of the file's record is `signal` of the state's
// record `part`. A stored value is clamped into `bounds` when given (the
// bounds the state keeps beside the signal, which its control reads too).
// `Value` is a ui::Signal<T>, or a state::MirroredSignal<T> for the values
// the audio threads read too.
template <class T, class Part, class Value>
struct Mirror {
  T Prefs::*field;
  Part AppStateRecord::*part;
  Value Part::*signal;
  const state::PrefBounds<T>* bounds = nullptr;

  void restore(const AppStateRecord& s, const Prefs& p) const {
    if constexpr (std::is_arithmetic_v<T>)
      (s.*part.*signal).set(bounds ? bounds->clamp(p.*field) : p.*field);
    else
      (s.*part.*signal).set(p.*field);
  }
  void snapshot(const AppStateRecord& s, Prefs& p) const { p.*field = (s.*part.*signal).get(); }
};

// "invisible" is the manual status of that name: set at start when stored,
// stored while chosen.
struct Invisibility {
  bool Prefs::*field = &Prefs::invisible;
  static constexpr std::string_view kStatus = "invisible";

  void restore(const AppStateRecord& s, const Prefs& p) const {
    if (p.*field) s.presence.manual_status.set(std::string(kStatus));
  }
  void snapshot(const AppStateRecord& s, Prefs& p) const {
    p.*field = s.presence.manual_status.get() == std::optional<std::string>(kStatus);
  }
};

// A key the state keeps no value for, written as `value` (the quiet volumes,
// applied once at restore, are applied from then on).
template <class T>
struct WrittenAs {
  T Prefs::*field;
  T value;

  void restore(const AppStateRecord&, const Prefs&) const {}
  void snapshot(const AppStateRecord&, Prefs& p) const { p.*field = value; }
};

template <class T, class Part, class Value>
constexpr Mirror<T, Part, Value> mirror(T Prefs::*field, Part AppStateRecord::*part, Value Part::*signal,
                                        const state::PrefBounds<T>* bounds = nullptr) {
  return {field, part, signal, bounds};
}

using state::PrefsState;
using state::VoiceState;

// Every key of the file, in the file's order, and where the state keeps it.
// Restoring and the snapshot both run over this list, and the build checks
// it against the file's keys (below).
constexpr auto kPrefMirrors = std::tuple{
    mirror(&Prefs::theme, &AppStateRecord::prefs, &PrefsState::theme),
    mirror(&Prefs::audio, &AppStateRecord::voice, &VoiceState::audio_settings),
    mirror(&Prefs::user_volumes, &AppStateRecord::voice, &VoiceState::user_volumes),
    mirror(&Prefs::soundboard_volume, &AppStateRecord::voice, &VoiceState::soundboard_volume),
    mirror(&Prefs::screenshare, &AppStateRecord::prefs, &PrefsState::screenshare_settings),
    mirror(&Prefs::screenshare_restore_token, &AppStateRecord::prefs, &PrefsState::screenshare_restore_token),
    mirror(&Prefs::screenshare_encoder_gpu, &AppStateRecord::prefs, &PrefsState::screenshare_encoder_gpu),
    mirror(&Prefs::group_members_by_role, &AppStateRecord::prefs, &PrefsState::group_members_by_role),
    mirror(&Prefs::users_panel_collapsed, &AppStateRecord::prefs, &PrefsState::users_panel_collapsed),
    mirror(&Prefs::custom_theme, &AppStateRecord::prefs, &PrefsState::custom_theme),
    mirror(&Prefs::custom_fancy_theme, &AppStateRecord::prefs, &PrefsState::custom_fancy_theme),
    mirror(&Prefs::saved_themes, &AppStateRecord::prefs, &PrefsState::saved_themes),
    mirror(&Prefs::notifications, &AppStateRecord::prefs, &PrefsState::notification_settings),
    mirror(&Prefs::debug_mode, &AppStateRecord::prefs, &PrefsState::debug_mode),
    mirror(&Prefs::clock_24h, &AppStateRecord::prefs, &PrefsState::clock_24h),
    // Not clamped: a scale outside the slider's range is kept as stored.
    mirror(&Prefs::chat_scale, &AppStateRecord::prefs, &PrefsState::chat_scale),
    mirror(&Prefs::ui_zoom, &AppStateRecord::prefs, &PrefsState::ui_zoom, &PrefsState::ui_zoom_bounds),
    mirror(&Prefs::compact_chat, &AppStateRecord::prefs, &PrefsState::compact_chat),
    mirror(&Prefs::show_send_button, &AppStateRecord::prefs, &PrefsState::show_send_button),
    mirror(&Prefs::card_backdrop, &AppStateRecord::prefs, &PrefsState::card_backdrop),
    mirror(&Prefs::group_spacing, &AppStateRecord::prefs, &PrefsState::group_spacing,
           &PrefsState::group_spacing_bounds),
    mirror(&Prefs::ui_font, &AppStateRecord::prefs, &PrefsState::ui_font),
    mirror(&Prefs::chat_font, &AppStateRecord::prefs, &PrefsState::chat_font),
    mirror(&Prefs::channel_width, &AppStateRecord::prefs, &PrefsState::channel_width,
           &PrefsState::channel_width_bounds),
    mirror(&Prefs::hotkeys, &AppStateRecord::prefs, &PrefsState::hotkey_bindings),
    mirror(&Prefs::channel_notify, &AppStateRecord::chat, &state::ChatState::channel_notify),
    mirror(&Prefs::status_text, &AppStateRecord::presence, &state::PresenceState::status_text),
    Invisibility{},
    mirror(&Prefs::auto_away_minutes, &AppStateRecord::presence, &state::PresenceState::auto_away_minutes),
    mirror(&Prefs::screenshare_audio, &AppStateRecord::prefs, &PrefsState::screenshare_audio),
    mirror(&Prefs::soundboard_layouts, &AppStateRecord::voice, &VoiceState::soundboard_layouts),
    mirror(&Prefs::notification_sounds, &AppStateRecord::prefs, &PrefsState::notification_sounds),
    WrittenAs<bool>{&Prefs::quiet_sound_defaults, true},
    mirror(&Prefs::transfers, &AppStateRecord::transfers, &state::transfers::TransferState::prefs),
};

template <class A, class B>
constexpr bool same_field(A a, B b) {
  if constexpr (std::is_same_v<A, B>)
    return a == b;
  else
    return false;
}

template <class Member>
constexpr int mirrors_of(Member member) {
  return std::apply([member](const auto&... m) { return (0 + ... + (same_field(m.field, member) ? 1 : 0)); },
                    kPrefMirrors);
}

// A key added to the file without a place in the state would be dropped by
// the next save; one listed twice would be restored twice.
constexpr bool every_key_mirrored_once() {
  constexpr auto decl = describe(json::Type<Prefs>{});
  return std::tuple_size_v<decltype(kPrefMirrors)> == decl.size &&
         std::apply([](const auto&... f) { return ((mirrors_of(f.member) == 1) && ...); }, decl.fields);
}
static_assert(every_key_mirrored_once(), "each key of describe(Prefs) needs one entry in kPrefMirrors");

}  // namespace

void restore_prefs(const state::AppState& state, models::Prefs p) {
  apply_quiet_sound_defaults(p);
  const auto& s = *state;
  // Records only: the engines' copies of the audio settings follow once the
  // owner has attached its engines, with the first run of the preferences'
  // mirror.
  std::apply([&](const auto&... m) { (m.restore(s, p), ...); }, kPrefMirrors);
}

models::Prefs prefs_snapshot(const state::AppState& state, const json::UnknownKeys& unknown) {
  const auto& s = *state;
  models::Prefs p;
  std::apply([&](const auto&... m) { (m.snapshot(s, p), ...); }, kPrefMirrors);
  p.unknown = unknown;
  return p;
}

}  // namespace kestrune::app
