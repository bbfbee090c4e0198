/*
 * Fills in the options for the main window and picks the background colour for its first frames.
 */
#include "app/window_config.hpp"

#include "api/media_proxy.hpp"
#include "app/page.hpp"
#include "base/assets.hpp"
#include "desktop/app_id.hpp"
#include "rt/runtime.hpp"
#include "settings/fonts.hpp"

namespace kestrune::app {

ui::WindowOptions window_options() {
  ui::WindowOptions options;
  options.title = "Kestrune";
  options.min_width = kMinWidth;
  options.min_height = kMinHeight;
  options.decorated = false;
  // A missing icon or head script is simply left out, and the options are still usable without it.
  if (auto icon = base::assets::find(desktop::kIconAsset)) options.icon_png = icon->bytes;
  if (auto head = base::assets::find("app/head.js")) options.head_scripts.emplace_back(head->text());
  options.schemes.emplace_back(std::string(api::media_proxy::kScheme), api::media_proxy::handle);
  // The runtime is looked up when a font job arrives, not while the options are built, so one must
  // be running then too.
  options.assets.emplace_back("/kestrune-fonts/", settings::fonts::asset_handler([](std::move_only_function<void()> job) {
    rt::Runtime::current().blocking().post(std::move(job));
  }));
  return options;
}

// "custom" and "custom-fancy" are tested first, so a saved theme found under either name would not
// be used. Any name that matches nothing saved is treated as a built-in theme's.
std::string theme_background(const models::Prefs& prefs) {
  std::string colour;
  if (prefs.theme == "custom")
    colour = prefs.custom_theme.bg_primary;
  else if (prefs.theme == "custom-fancy")
    colour = prefs.custom_fancy_theme.bg_primary;
  else if (const auto* saved = models::SavedTheme::find(prefs.saved_themes, prefs.theme))
    colour = saved->palette.bg_primary;
  else
    colour = models::CustomTheme::from_theme_name(prefs.theme).bg_primary;
  return page::valid_css_color(colour) ? colour : models::CustomTheme{}.bg_primary;
}

}  // namespace kestrune::app
