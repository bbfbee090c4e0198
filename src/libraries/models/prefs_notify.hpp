#pragma once
// Notification switches and sounds, hotkey bindings, per-channel notification
// levels and the soundboard arrangement of each server, as "prefs.json"
// stores them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/unknown_keys.hpp"
#include "models/prefs_json.hpp"

namespace kestrune::models {

struct NotificationSettings {
  bool enabled = true;  // master switch of the notification sounds
  float volume = 0.35f;
  bool messages = true;
  bool voice_join_leave = true;
  bool self_voice = true;
  bool mute_deafen = true;
  bool connection_lost = true;
  bool user_went_live = true;
  bool viewer_watching = true;
  bool desktop_enabled = true;  // master switch of desktop notifications
  bool desktop_dms = true;
  bool desktop_channel_messages = true;
  bool desktop_mentions = true;
  bool desktop_preview = true;  // false: a generic text instead of the message
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const NotificationSettings&) const = default;
};

// The user's choice for one sound event (key of `notification_sounds`).
struct SoundChoice {
  std::optional<std::string> file;          // the copy in the folder "sounds"
  std::optional<std::string> display_name;  // the name of the file the user picked
  bool use_custom = false;
  float volume = 1.0f;          // multiplied with the master volume
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const SoundChoice&) const = default;
};

struct Hotkey {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  std::string key;              // a UI Events code ("KeyM", "ControlLeft") or "Mouse3".."Mouse5"
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const Hotkey&) const = default;
};

struct HotkeyBindings {
  std::optional<Hotkey> push_to_talk;  // absent: unbound
  std::optional<Hotkey> toggle_mute;
  std::optional<Hotkey> toggle_deafen;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const HotkeyBindings&) const = default;
};

enum class ChannelNotifyLevel { all, mentions, muted };

struct SoundboardCategory {
  std::string id;  // 32 lower-case hex digits
  std::string name;
  std::vector<std::string> clip_ids;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const SoundboardCategory&) const = default;
};

struct SoundboardLayout {
  std::vector<std::string> favorites;  // clip ids
  std::vector<SoundboardCategory> categories;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const SoundboardLayout&) const = default;
};

constexpr auto describe(json::Type<NotificationSettings>) {
  using N = NotificationSettings;
  auto on = [] { return true; };
  return json::record<N>("NotificationSettings", json::with_default("enabled", &N::enabled, on),
                         json::with_default("volume", &N::volume, [] { return 0.35f; }),
                         json::with_default("messages", &N::messages, on),
                         json::with_default("voice_join_leave", &N::voice_join_leave, on),
                         json::with_default("self_voice", &N::self_voice, on),
                         json::with_default("mute_deafen", &N::mute_deafen, on),
                         json::with_default("connection_lost", &N::connection_lost, on),
                         json::with_default("user_went_live", &N::user_went_live, on),
                         json::with_default("viewer_watching", &N::viewer_watching, on),
                         json::with_default("desktop_enabled", &N::desktop_enabled, on),
                         json::with_default("desktop_dms", &N::desktop_dms, on),
                         json::with_default("desktop_channel_messages", &N::desktop_channel_messages, on),
                         json::with_default("desktop_mentions", &N::desktop_mentions, on),
                         json::with_default("desktop_preview", &N::desktop_preview, on))
      .keeping_unknown_keys(&NotificationSettings::unknown);
}

constexpr auto describe(json::Type<SoundChoice>) {
  return json::record<SoundChoice>("SoundChoice", json::with_default("file", &SoundChoice::file),
                                   json::with_default("display_name", &SoundChoice::display_name),
                                   json::with_default("use_custom", &SoundChoice::use_custom),
                                   json::with_default("volume", &SoundChoice::volume, [] { return 1.0f; }))
      .keeping_unknown_keys(&SoundChoice::unknown);
}

constexpr auto describe(json::Type<Hotkey>) {
  return json::record<Hotkey>("Hotkey", json::with_default("ctrl", &Hotkey::ctrl),
                              json::with_default("shift", &Hotkey::shift),
                              json::with_default("alt", &Hotkey::alt),
                              json::with_default("meta", &Hotkey::meta), json::required("key", &Hotkey::key))
      .keeping_unknown_keys(&Hotkey::unknown);
}

constexpr auto describe(json::Type<HotkeyBindings>) {
  return json::record<HotkeyBindings>("HotkeyBindings",
                                      json::with_default("push_to_talk", &HotkeyBindings::push_to_talk),
                                      json::with_default("toggle_mute", &HotkeyBindings::toggle_mute),
                                      json::with_default("toggle_deafen", &HotkeyBindings::toggle_deafen))
      .keeping_unknown_keys(&HotkeyBindings::unknown);
}

constexpr auto describe(json::Type<ChannelNotifyLevel>) {
  using L = ChannelNotifyLevel;
  return json::enumeration<L>("ChannelNotifyLevel",
                              {{L::all, "all"}, {L::mentions, "mentions"}, {L::muted, "muted"}});
}
template <class Src>
void read_value(Src& src, ChannelNotifyLevel& out) {
  read_named_choice(src, out);
}

constexpr auto describe(json::Type<SoundboardCategory>) {
  return json::record<SoundboardCategory>("SoundboardCategory", json::required("id", &SoundboardCategory::id),
                                          json::required("name", &SoundboardCategory::name),
                                          json::with_default("clip_ids", &SoundboardCategory::clip_ids))
      .keeping_unknown_keys(&SoundboardCategory::unknown);
}

constexpr auto describe(json::Type<SoundboardLayout>) {
  return json::record<SoundboardLayout>("SoundboardLayout",
                                        json::with_default("favorites", &SoundboardLayout::favorites),
                                        json::with_default("categories", &SoundboardLayout::categories))
      .keeping_unknown_keys(&SoundboardLayout::unknown);
}

}  // namespace kestrune::models
