#pragma once
// The mirrors of the stored preferences that the screens read: theme and
// look, layout, notification settings and sounds, fonts, hotkey bindings and
// the screen-share settings. Audio, soundboard and channel preferences live
// in the voice and chat records, the presence ones in the presence record.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/prefs.hpp"
#include "models/theme.hpp"
#include "settings/fonts.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"

namespace kestrune::state {

// The inclusive limits of a preference with a range: the one place both its
// control and the restore of a stored value read them from.
template <class T>
struct PrefBounds {
  T min;
  T max;
  [[nodiscard]] constexpr T clamp(T value) const { return std::clamp(value, min, max); }
  [[nodiscard]] constexpr bool contains(T value) const { return min <= value && value <= max; }
};

struct PrefsState {
  Pref<models::HotkeyBindings> hotkey_bindings{pref_defaults().hotkeys};
  Pref<std::string> theme{pref_defaults().theme};
  Pref<models::CustomTheme> custom_theme{pref_defaults().custom_theme};
  Pref<models::CustomTheme> custom_fancy_theme{pref_defaults().custom_fancy_theme};
  Pref<std::vector<models::SavedTheme>> saved_themes{pref_defaults().saved_themes};
  Pref<models::NotificationSettings> notification_settings{pref_defaults().notifications};
  Pref<std::unordered_map<std::string, models::SoundChoice>> notification_sounds{
      pref_defaults().notification_sounds};
  Pref<bool> group_members_by_role{pref_defaults().group_members_by_role};
  Pref<bool> users_panel_collapsed{pref_defaults().users_panel_collapsed};
  Pref<bool> debug_mode{pref_defaults().debug_mode};
  Pref<bool> clock_24h{pref_defaults().clock_24h};
  // The text size slider's range. A stored scale is restored as it is, so a
  // value written by hand outside the slider's range keeps working.
  static constexpr PrefBounds<float> chat_scale_bounds{0.8f, 1.5f};
  Pref<float> chat_scale{pref_defaults().chat_scale};
  // The zoom steps' range; a stored zoom is clamped into it.
  static constexpr PrefBounds<float> ui_zoom_bounds{0.8f, 1.75f};
  Pref<float> ui_zoom{pref_defaults().ui_zoom};
  Pref<bool> compact_chat{pref_defaults().compact_chat};
  Pref<bool> show_send_button{pref_defaults().show_send_button};
  Pref<bool> card_backdrop{pref_defaults().card_backdrop};
  // A stored spacing is capped here; the settings offer steps within it, and a
  // stored value between the steps is kept (it highlights no step).
  static constexpr PrefBounds<std::uint32_t> group_spacing_bounds{0, 64};
  Pref<std::uint32_t> group_spacing{pref_defaults().group_spacing};
  Pref<std::optional<std::string>> ui_font{pref_defaults().ui_font};
  Pref<std::optional<std::string>> chat_font{pref_defaults().chat_font};
  Field<std::vector<settings::fonts::FontFile>> installed_fonts{{}};
  // The channel column's width: what a drag reaches and what a stored width
  // is clamped to; two quick presses on the strip give the minimum.
  static constexpr PrefBounds<float> channel_width_bounds{240.0f, 300.0f};
  Pref<float> channel_width{pref_defaults().channel_width};
  Pref<models::ScreenShareSettings> screenshare_settings{pref_defaults().screenshare};
  Pref<std::optional<std::string>> screenshare_restore_token{pref_defaults().screenshare_restore_token};
  Pref<std::optional<std::string>> screenshare_encoder_gpu{pref_defaults().screenshare_encoder_gpu};
  Pref<models::ScreenShareAudioChoice> screenshare_audio{pref_defaults().screenshare_audio};

  // The user's font file is gone from the list; when no font of its family
  // is left (installed, or among `still_offered`, the system's), the UI and
  // chat fonts that named the family fall back to the default.
  void font_removed(const std::string& file_name, const std::string& family,
                    const std::vector<std::string>& still_offered) const;
  // The user added a font file: `installed` is the list with it, and its
  // family becomes the UI font when none is chosen.
  void font_installed(std::vector<settings::fonts::FontFile> installed, const std::string& family) const;
};

}  // namespace kestrune::state
