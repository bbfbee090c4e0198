#pragma once
// Every user preference of the client: the contents of "prefs.json". A
// default-constructed Prefs is the value used when there is no usable file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/unknown_keys.hpp"
#include "models/prefs_audio.hpp"
#include "models/prefs_json.hpp"
#include "models/prefs_notify.hpp"
#include "models/prefs_transfer.hpp"
#include "models/theme.hpp"

namespace kestrune::models {

struct Prefs {
  std::string theme = "obsidian";
  AudioSettings audio;
  std::unordered_map<std::string, UserAudioPref> user_volumes;  // by user id
  float soundboard_volume = 0.35f;
  ScreenShareSettings screenshare;
  std::optional<std::string> screenshare_restore_token;  // from the desktop portal
  std::optional<std::string> screenshare_encoder_gpu;
  bool group_members_by_role = true;
  bool users_panel_collapsed = false;
  CustomTheme custom_theme;
  CustomTheme custom_fancy_theme = CustomTheme::from_theme_name("obsidian");
  std::vector<SavedTheme> saved_themes;
  NotificationSettings notifications;
  bool debug_mode = false;
  bool clock_24h = false;
  float chat_scale = 1.0f;
  float ui_zoom = 1.0f;
  bool compact_chat = false;
  bool show_send_button = false;
  bool card_backdrop = true;
  std::uint32_t group_spacing = 4;     // CSS pixels
  std::optional<std::string> ui_font;  // null: the built-in default
  std::optional<std::string> chat_font;
  float channel_width = 240.0f;
  HotkeyBindings hotkeys;
  std::unordered_map<std::string, ChannelNotifyLevel> channel_notify;  // by channel id
  std::optional<std::string> status_text;
  bool invisible = false;
  std::uint32_t auto_away_minutes = 5;  // 0: never
  ScreenShareAudioChoice screenshare_audio;
  std::unordered_map<std::string, SoundboardLayout> soundboard_layouts;  // by server address
  std::unordered_map<std::string, SoundChoice> notification_sounds;      // by sound event key
  // True in the Prefs made without a file, false when a file lacks the key:
  // the root component then applies the quieter default volumes once.
  bool quiet_sound_defaults = true;
  TransferPrefs transfers;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were

  bool operator==(const Prefs&) const = default;
};

// The Prefs made without a file: what an absent key reads as.
[[nodiscard]] const Prefs& default_prefs();

namespace detail {
// A key that reads as the new Prefs' member when absent, so that each
// default is written once, in the struct.
template <class M>
constexpr auto with_prefs_default(std::string_view key, M Prefs::*member) {
  return json::with_default(key, member, [member] { return default_prefs().*member; });
}
}  // namespace detail

constexpr auto describe(json::Type<Prefs>) {
  using P = Prefs;
  using detail::with_prefs_default;
  return json::record<P>(
             "Prefs", with_prefs_default("theme", &P::theme), with_prefs_default("audio", &P::audio),
             with_prefs_default("user_volumes", &P::user_volumes),
             with_prefs_default("soundboard_volume", &P::soundboard_volume),
             with_prefs_default("screenshare", &P::screenshare),
             with_prefs_default("screenshare_restore_token", &P::screenshare_restore_token),
             with_prefs_default("screenshare_encoder_gpu", &P::screenshare_encoder_gpu),
             with_prefs_default("group_members_by_role", &P::group_members_by_role),
             with_prefs_default("users_panel_collapsed", &P::users_panel_collapsed),
             with_prefs_default("custom_theme", &P::custom_theme),
             with_prefs_default("custom_fancy_theme", &P::custom_fancy_theme),
             with_prefs_default("saved_themes", &P::saved_themes),
             with_prefs_default("notifications", &P::notifications),
             with_prefs_default("debug_mode", &P::debug_mode), with_prefs_default("clock_24h", &P::clock_24h),
             with_prefs_default("chat_scale", &P::chat_scale), with_prefs_default("ui_zoom", &P::ui_zoom),
             with_prefs_default("compact_chat", &P::compact_chat),
             with_prefs_default("show_send_button", &P::show_send_button),
             with_prefs_default("card_backdrop", &P::card_backdrop),
             with_prefs_default("group_spacing", &P::group_spacing),
             with_prefs_default("ui_font", &P::ui_font), with_prefs_default("chat_font", &P::chat_font),
             with_prefs_default("channel_width", &P::channel_width),
             with_prefs_default("hotkeys", &P::hotkeys),
             with_prefs_default("channel_notify", &P::channel_notify),
             with_prefs_default("status_text", &P::status_text),
             with_prefs_default("invisible", &P::invisible),
             with_prefs_default("auto_away_minutes", &P::auto_away_minutes),
             with_prefs_default("screenshare_audio", &P::screenshare_audio),
             with_prefs_default("soundboard_layouts", &P::soundboard_layouts),
             with_prefs_default("notification_sounds", &P::notification_sounds),
             // Absent: false, unlike a new Prefs, so that an older file's volumes are quietened.
             json::with_default("quiet_sound_defaults", &P::quiet_sound_defaults),
             with_prefs_default("transfers", &P::transfers))
      .keeping_unknown_keys(&Prefs::unknown);
}

// The text of "prefs.json": every key, in declaration order, pretty-printed.
[[nodiscard]] std::string prefs_to_text(const Prefs& prefs);

// Strict per value, tolerant per key; any fault refuses the whole text.
[[nodiscard]] json::Result<Prefs> prefs_from_text(std::string_view text);

}  // namespace kestrune::models
