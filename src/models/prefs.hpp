#pragma once
// Every user preference of the client: the contents of "prefs.json". A
// default-constructed Prefs is the record used when there is no usable file.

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
  // True in the record made without a file, false when a file lacks the key:
  // the root component then applies the quieter default volumes once.
  bool quiet_sound_defaults = true;
  TransferPrefs transfers;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were

  bool operator==(const Prefs&) const = default;
};

constexpr auto describe(json::Type<Prefs>) {
  using P = Prefs;
  auto yes = [] { return true; };
  auto one = [] { return 1.0f; };
  return json::record<P>(
             "Prefs", json::with_default("theme", &P::theme, [] { return std::string("obsidian"); }),
             json::with_default("audio", &P::audio), json::with_default("user_volumes", &P::user_volumes),
             json::with_default("soundboard_volume", &P::soundboard_volume, [] { return 0.35f; }),
             json::with_default("screenshare", &P::screenshare),
             json::with_default("screenshare_restore_token", &P::screenshare_restore_token),
             json::with_default("screenshare_encoder_gpu", &P::screenshare_encoder_gpu),
             json::with_default("group_members_by_role", &P::group_members_by_role, yes),
             json::with_default("users_panel_collapsed", &P::users_panel_collapsed),
             json::with_default("custom_theme", &P::custom_theme),
             json::with_default("custom_fancy_theme", &P::custom_fancy_theme,
                                [] { return CustomTheme::from_theme_name("obsidian"); }),
             json::with_default("saved_themes", &P::saved_themes),
             json::with_default("notifications", &P::notifications),
             json::with_default("debug_mode", &P::debug_mode), json::with_default("clock_24h", &P::clock_24h),
             json::with_default("chat_scale", &P::chat_scale, one),
             json::with_default("ui_zoom", &P::ui_zoom, one),
             json::with_default("compact_chat", &P::compact_chat),
             json::with_default("show_send_button", &P::show_send_button),
             json::with_default("card_backdrop", &P::card_backdrop, yes),
             json::with_default("group_spacing", &P::group_spacing, [] { return std::uint32_t{4}; }),
             json::with_default("ui_font", &P::ui_font), json::with_default("chat_font", &P::chat_font),
             json::with_default("channel_width", &P::channel_width, [] { return 240.0f; }),
             json::with_default("hotkeys", &P::hotkeys),
             json::with_default("channel_notify", &P::channel_notify),
             json::with_default("status_text", &P::status_text),
             json::with_default("invisible", &P::invisible),
             json::with_default("auto_away_minutes", &P::auto_away_minutes, [] { return std::uint32_t{5}; }),
             json::with_default("screenshare_audio", &P::screenshare_audio),
             json::with_default("soundboard_layouts", &P::soundboard_layouts),
             json::with_default("notification_sounds", &P::notification_sounds),
             json::with_default("quiet_sound_defaults", &P::quiet_sound_defaults),  // missing: false
             json::with_default("transfers", &P::transfers))
      .keeping_unknown_keys(&Prefs::unknown);
}

// The text of "prefs.json": every key, in declaration order, pretty-printed.
[[nodiscard]] std::string prefs_to_text(const Prefs& prefs);

// Strict per value, tolerant per key; any fault refuses the whole text.
[[nodiscard]] json::Result<Prefs> prefs_from_text(std::string_view text);

}  // namespace kestrune::models
