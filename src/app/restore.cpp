/*
 * Builds the application state at start-up from the saved servers and preferences, and turns that
 * state back into a preferences record for saving. create_state() runs the restore steps in order;
 * restore_prefs() and prefs_snapshot() mirror each other, so a preference added to one must be
 * added to the other or it is lost between runs. Keys the loader did not recognise bypass the
 * state: create_state() returns them and prefs_snapshot() takes them back as an argument.
 */
#include "app/restore.hpp"

#include <algorithm>

#include "account/create.hpp"
#include "app/servers_file.hpp"
#include "base/config_dir.hpp"
#include "media/links.hpp"
#include "rt/atomic_f32.hpp"
#include "settings/prefs.hpp"
#include "state/app_state.hpp"
#include "ui/reactive.hpp"
#include "voice/voice_resume.hpp"

namespace kestrune::app {

Restored create_state(bool has_dock_parent) {
  // The lambda keeps the root scope entered only while the state is constructed; the guard is gone
  // before the restore steps run.
  auto state = [&] {
    ui::Scope::Enter root(ui::Runtime::current().root_scope());
    return state::AppState::new_(has_dock_parent);
  }();
  account::remove_old_unconfirmed_code_file();
  restore_servers(state, rt::clock()->wall_now());
  models::Prefs prefs = settings::load_prefs();
  // Copied out before the next line moves `prefs` away.
  json::UnknownKeys unknown = prefs.unknown;
  restore_prefs(state, std::move(prefs));
  return {state, std::move(unknown)};
}

// With no saved server the state keeps its defaults, and the voice-resume record is not even
// loaded.
void restore_servers(const state::AppState& state, rt::WallTime now) {
  auto servers = servers_file::read(base::config_dir());
  if (servers.empty()) return;
  // The address is copied because the next line moves the list it lives in.
  std::string first = servers.front().address;
  state->server.servers.set(std::move(servers));
  state->voice.voice_resume.set(voice::resume::load(now));
  // Set last, so that whatever reacts to the active server finds the list and the resume record
  // already in place.
  state->server.active_server.set(std::move(first));
}

// A one-time change, guarded by a flag kept in the preferences. A volume of exactly 1.0 becomes
// 0.35 and one of 0.8 stays; once the flag is set, a user who picks 1.0 keeps it.
void apply_quiet_sound_defaults(models::Prefs& prefs) {
  if (prefs.quiet_sound_defaults) return;
  prefs.quiet_sound_defaults = true;
  if (prefs.notifications.volume == 1.0f) prefs.notifications.volume = 0.35f;
  if (prefs.soundboard_volume == 1.0f) prefs.soundboard_volume = 0.35f;
}

void restore_prefs(const state::AppState& state, models::Prefs p) {
  // Must precede the copies below, or the state would receive the volumes as they were before the
  // change.
  apply_quiet_sound_defaults(p);
  auto& s = *state;
  s.prefs.theme.set(p.theme);
  s.prefs.custom_theme.set(p.custom_theme);
  s.prefs.custom_fancy_theme.set(p.custom_fancy_theme);
  s.prefs.saved_themes.set(p.saved_themes);
  s.voice.audio_settings.set(p.audio);
  s.prefs.screenshare_settings.set(p.screenshare);
  s.prefs.screenshare_restore_token.set(p.screenshare_restore_token);
  s.prefs.screenshare_encoder_gpu.set(p.screenshare_encoder_gpu);
  s.prefs.screenshare_audio.set(p.screenshare_audio);
  s.voice.user_volumes.set(p.user_volumes);
  s.voice.soundboard_volume.set(p.soundboard_volume);
  s.voice.soundboard_layouts.set(p.soundboard_layouts);
  s.prefs.group_members_by_role.set(p.group_members_by_role);
  s.prefs.users_panel_collapsed.set(p.users_panel_collapsed);
  s.prefs.notification_settings.set(p.notifications);
  s.prefs.notification_sounds.set(p.notification_sounds);
  s.prefs.debug_mode.set(p.debug_mode);
  s.prefs.clock_24h.set(p.clock_24h);
  s.prefs.chat_scale.set(p.chat_scale);
  // Out-of-range values are pulled to the nearest limit: a zoom of 3.0 becomes 1.75 and one of 0.5
  // becomes 0.8. Snapshots read the signal, so the limited value is also what they contain.
  s.prefs.ui_zoom.set(std::clamp(p.ui_zoom, 0.8f, 1.75f));
  s.prefs.compact_chat.set(p.compact_chat);
  s.prefs.show_send_button.set(p.show_send_button);
  s.prefs.card_backdrop.set(p.card_backdrop);
  s.prefs.group_spacing.set(std::min<std::uint32_t>(p.group_spacing, 64));
  s.prefs.ui_font.set(p.ui_font);
  s.prefs.chat_font.set(p.chat_font);
  s.prefs.channel_width.set(std::clamp(p.channel_width, 240.0f, 300.0f));
  s.prefs.hotkey_bindings.set(p.hotkeys);
  s.chat.channel_notify.set(p.channel_notify);
  s.presence.status_text.set(p.status_text);
  // Only "invisible" is carried over. When the flag is false the signal keeps its initial value,
  // and prefs_snapshot() records any other manual status as not invisible.
  if (p.invisible) s.presence.manual_status.set(std::string("invisible"));
  s.presence.auto_away_minutes.set(p.auto_away_minutes);
  s.transfers.prefs.set(p.transfers);

  // A muted user gets gain 0, while `user_volumes` still holds the chosen volume: muted at 0.6
  // gives a gain of 0 and keeps the 0.6. The map is built before the lock is taken, so the mutex
  // is held just for a move.
  std::unordered_map<std::string, float> gains;
  for (const auto& [user, pref] : p.user_volumes) gains[user] = pref.muted ? 0.0f : pref.volume;
  {
    std::lock_guard lock(s.voice.user_gains->mutex);
    s.voice.user_gains->gains = std::move(gains);
  }
  // Called after the audio settings, volumes and gains above are in place.
  s.voice.sync_audio_mirrors();
}

models::Prefs prefs_snapshot(const state::AppState& state, const json::UnknownKeys& unknown) {
  const auto& s = *state;
  models::Prefs p;
  p.theme = s.prefs.theme.get();
  p.audio = s.voice.audio_settings.get();
  p.user_volumes = s.voice.user_volumes.get();
  p.soundboard_volume = s.voice.soundboard_volume.get();
  p.screenshare = s.prefs.screenshare_settings.get();
  p.screenshare_restore_token = s.prefs.screenshare_restore_token.get();
  p.screenshare_encoder_gpu = s.prefs.screenshare_encoder_gpu.get();
  p.group_members_by_role = s.prefs.group_members_by_role.get();
  p.users_panel_collapsed = s.prefs.users_panel_collapsed.get();
  p.custom_theme = s.prefs.custom_theme.get();
  p.custom_fancy_theme = s.prefs.custom_fancy_theme.get();
  p.saved_themes = s.prefs.saved_themes.get();
  p.notifications = s.prefs.notification_settings.get();
  p.debug_mode = s.prefs.debug_mode.get();
  p.clock_24h = s.prefs.clock_24h.get();
  p.chat_scale = s.prefs.chat_scale.get();
  p.ui_zoom = s.prefs.ui_zoom.get();
  p.compact_chat = s.prefs.compact_chat.get();
  p.show_send_button = s.prefs.show_send_button.get();
  p.card_backdrop = s.prefs.card_backdrop.get();
  p.group_spacing = s.prefs.group_spacing.get();
  p.ui_font = s.prefs.ui_font.get();
  p.chat_font = s.prefs.chat_font.get();
  p.channel_width = s.prefs.channel_width.get();
  p.hotkeys = s.prefs.hotkey_bindings.get();
  p.channel_notify = s.chat.channel_notify.get();
  p.status_text = s.presence.status_text.get();
  p.invisible = s.presence.manual_status.get() == std::optional<std::string>("invisible");
  p.auto_away_minutes = s.presence.auto_away_minutes.get();
  p.screenshare_audio = s.prefs.screenshare_audio.get();
  p.soundboard_layouts = s.voice.soundboard_layouts.get();
  p.notification_sounds = s.prefs.notification_sounds.get();
  // The state has already been through apply_quiet_sound_defaults(). Saved as false, a volume the
  // user set to 1.0 would drop to 0.35 at the next start.
  p.quiet_sound_defaults = true;
  p.transfers = s.transfers.prefs.get();
  p.unknown = unknown;
  return p;
}

}  // namespace kestrune::app
