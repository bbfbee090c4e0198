#pragma once
// The pieces of the root page that belong to the root itself: the theme of
// the root element, the font rules, the welcome box and the update banner.
//
// Colours of a custom or saved theme come from the preferences file and go
// into an inline style, so each must be a CSS colour value on its own: a hex
// colour, a colour name, or one colour function whose arguments hold only
// numbers, names, units, commas, slashes and blanks. Anything else falls back
// to that colour's default; nothing in a preference can end the declaration.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/theme.hpp"
#include "models/update_state.hpp"
#include "settings/fonts.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::app::page {

[[nodiscard]] bool valid_css_color(std::string_view value);

struct ThemeAttrs {
  std::optional<std::string> style;  // the palette variables, when a palette applies
  bool glass = false;
  bool operator==(const ThemeAttrs&) const = default;
};
[[nodiscard]] ThemeAttrs theme_attrs(const std::string& theme, const models::CustomTheme& custom,
                                     const models::CustomTheme& custom_fancy,
                                     const std::vector<models::SavedTheme>& saved);

// The rules of the user's font choices: @font-face for the added files of the
// chosen families, then the --font of the interface and of the chat.
[[nodiscard]] std::string font_css(const std::optional<std::string>& ui_font,
                                   const std::optional<std::string>& chat_font,
                                   const std::vector<settings::fonts::FontFile>& installed);

// "240" for 240.0, "252.5" for 252.5.
[[nodiscard]] std::string shortest(float value);

[[nodiscard]] ui::Element FontStyles(const state::AppState& state);
[[nodiscard]] ui::Element WelcomeStart(const state::AppState& state);

struct UpdateBannerProps {
  models::updater::UpdateState update;
  state::AppState state;
  bool operator==(const UpdateBannerProps&) const = default;
};
[[nodiscard]] ui::Element UpdateBanner(const UpdateBannerProps& props);

// The front page of the download site: it offers the builds for each system.
inline constexpr std::string_view kDownloadPage = "https://download.kestrune.app/";

}  // namespace kestrune::app::page
