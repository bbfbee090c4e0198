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
  auto state = [&] {
    ui::Scope::Enter root(ui::Runtime::current().root_scope());
    return state::AppState::new_(has_dock_parent);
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
  state->servers.set(std::move(servers));
  state->voice_resume.set(voice::resume::load(now));
  state->active_server.set(std::move(first));
}

void apply_quiet_sound_defaults(models::Prefs& prefs) {
  if (prefs.quiet_sound_defaults) return;
  prefs.quiet_sound_defaults = true;
  if (prefs.notifications.volume == 1.0f) prefs.notifications.volume = 0.35f;
  if (prefs.soundboard_volume == 1.0f) prefs.soundboard_volume = 0.35f;
}

void restore_prefs(const state::AppState& state, models::Prefs p) {
  apply_quiet_sound_defaults(p);
  auto& s = *state;
  s.theme.set(p.theme);
  s.custom_theme.set(p.custom_theme);
  s.custom_fancy_theme.set(p.custom_fancy_theme);
  s.saved_themes.set(p.saved_themes);
  s.audio_settings.set(p.audio);
  s.screenshare_settings.set(p.screenshare);
  s.screenshare_restore_token.set(p.screenshare_restore_token);
  s.screenshare_encoder_gpu.set(p.screenshare_encoder_gpu);
  s.screenshare_audio.set(p.screenshare_audio);
  s.user_volumes.set(p.user_volumes);
  s.soundboard_volume.set(p.soundboard_volume);
  s.soundboard_layouts.set(p.soundboard_layouts);
  s.group_members_by_role.set(p.group_members_by_role);
  s.users_panel_collapsed.set(p.users_panel_collapsed);
  s.notification_settings.set(p.notifications);
  s.notification_sounds.set(p.notification_sounds);
  s.debug_mode.set(p.debug_mode);
  s.clock_24h.set(p.clock_24h);
  s.chat_scale.set(p.chat_scale);
  s.ui_zoom.set(std::clamp(p.ui_zoom, 0.8f, 1.75f));
  s.compact_chat.set(p.compact_chat);
  s.show_send_button.set(p.show_send_button);
  s.card_backdrop.set(p.card_backdrop);
  s.group_spacing.set(std::min<std::uint32_t>(p.group_spacing, 64));
  s.ui_font.set(p.ui_font);
  s.chat_font.set(p.chat_font);
  s.channel_width.set(std::clamp(p.channel_width, 240.0f, 300.0f));
  s.hotkey_bindings.set(p.hotkeys);
  s.channel_notify.set(p.channel_notify);
  s.status_text.set(p.status_text);
  if (p.invisible) s.manual_status.set(std::string("invisible"));
  s.auto_away_minutes.set(p.auto_away_minutes);
  s.transfers.prefs.set(p.transfers);

  std::unordered_map<std::string, float> gains;
  for (const auto& [user, pref] : p.user_volumes) gains[user] = pref.muted ? 0.0f : pref.volume;
  {
    std::lock_guard lock(s.user_gains->mutex);
    s.user_gains->gains = std::move(gains);
  }
  s.soundboard_volume_mirror->store(s.soundboard_volume.peek());
  s.sync_audio_mirrors();
}

models::Prefs prefs_snapshot(const state::AppState& state, const json::UnknownKeys& unknown) {
  const auto& s = *state;
  models::Prefs p;
  p.theme = s.theme.get();
  p.audio = s.audio_settings.get();
  p.user_volumes = s.user_volumes.get();
  p.soundboard_volume = s.soundboard_volume.get();
  p.screenshare = s.screenshare_settings.get();
  p.screenshare_restore_token = s.screenshare_restore_token.get();
  p.screenshare_encoder_gpu = s.screenshare_encoder_gpu.get();
  p.group_members_by_role = s.group_members_by_role.get();
  p.users_panel_collapsed = s.users_panel_collapsed.get();
  p.custom_theme = s.custom_theme.get();
  p.custom_fancy_theme = s.custom_fancy_theme.get();
  p.saved_themes = s.saved_themes.get();
  p.notifications = s.notification_settings.get();
  p.debug_mode = s.debug_mode.get();
  p.clock_24h = s.clock_24h.get();
  p.chat_scale = s.chat_scale.get();
  p.ui_zoom = s.ui_zoom.get();
  p.compact_chat = s.compact_chat.get();
  p.show_send_button = s.show_send_button.get();
  p.card_backdrop = s.card_backdrop.get();
  p.group_spacing = s.group_spacing.get();
  p.ui_font = s.ui_font.get();
  p.chat_font = s.chat_font.get();
  p.channel_width = s.channel_width.get();
  p.hotkeys = s.hotkey_bindings.get();
  p.channel_notify = s.channel_notify.get();
  p.status_text = s.status_text.get();
  p.invisible = s.manual_status.get() == std::optional<std::string>("invisible");
  p.auto_away_minutes = s.auto_away_minutes.get();
  p.screenshare_audio = s.screenshare_audio.get();
  p.soundboard_layouts = s.soundboard_layouts.get();
  p.notification_sounds = s.notification_sounds.get();
  p.quiet_sound_defaults = true;
  p.transfers = s.transfers.prefs.get();
  p.unknown = unknown;
  return p;
}

}  // namespace kestrune::app
