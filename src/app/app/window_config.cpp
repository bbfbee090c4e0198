#include "app/window_config.hpp"

#include <algorithm>

#include <gtk/gtk.h>

#include "api/media_proxy.hpp"
#include "app/root_page.hpp"
#include "base/assets.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "desktop/app_id.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "rt/runtime.hpp"
#include "settings/fonts.hpp"

namespace kestrune::app {

namespace {

const base::log::Logger window_logger("app");

constexpr GdkWindowState kNotNormal = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

bool normal(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return gdk == nullptr || (gdk_window_get_state(gdk) & kNotNormal) == 0;
}

}  // namespace

webview::WindowOptions window_options() {
  webview::WindowOptions options;
  options.title = "Kestrune";
  options.min_width = kMinWidth;
  options.min_height = kMinHeight;
  options.decorated = false;
  if (auto icon = base::assets::find(desktop::kIconAsset)) options.icon_png = icon->bytes;
  if (auto head = base::assets::find("app/head.js")) options.head_scripts.emplace_back(head->text());
  options.schemes.emplace_back(std::string(api::media_proxy::kScheme), api::media_proxy::handle);
  options.assets.emplace_back("/kestrune-fonts/",
                              settings::fonts::asset_handler([](std::move_only_function<void()> job) {
                                rt::Runtime::current().blocking().post(std::move(job));
                              }));
  return options;
}

models::CustomTheme theme_palette(const std::string& theme, const models::CustomTheme& custom,
                                  const models::CustomTheme& custom_fancy,
                                  const std::vector<models::SavedTheme>& saved) {
  if (theme == "custom") return custom;
  if (theme == "custom-fancy") return custom_fancy;
  if (const auto* found = models::SavedTheme::find(saved, theme)) return found->palette;
  return models::CustomTheme::from_theme_name(theme);
}

std::string theme_background(const models::Prefs& prefs) {
  const std::string colour =
      theme_palette(prefs.theme, prefs.custom_theme, prefs.custom_fancy_theme, prefs.saved_themes).bg_primary;
  return page::valid_css_color(colour) ? colour : models::CustomTheme{}.bg_primary;
}

webview::ToolkitColours toolkit_colours(const models::CustomTheme& palette) {
  // A colour the page would refuse (page::valid_css_color) is the default palette's there too.
  const models::CustomTheme fallback;
  auto pick = [&](std::string models::CustomTheme::*field) {
    const std::string& colour = palette.*field;
    return page::valid_css_color(colour) ? colour : fallback.*field;
  };
  return {.base = pick(&models::CustomTheme::bg_primary),
          .background = pick(&models::CustomTheme::bg_secondary),
          .text = pick(&models::CustomTheme::text_primary),
          .hover = pick(&models::CustomTheme::bg_hover),
          .selected = pick(&models::CustomTheme::accent),
          .selected_text = "#ffffff",
          .border = pick(&models::CustomTheme::bg_active)};
}

// ---- the window as the user left it ----

std::filesystem::path window_state_path(const std::filesystem::path& config_dir) {
  return config_dir / "window.json";
}

std::optional<WindowState> read_window_state(const std::filesystem::path& config_dir) {
  const auto path = window_state_path(config_dir);
  auto text = base::files::read(path);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory)
      window_logger.warn("window.json can't be read: {}", text.error().message());
    return std::nullopt;
  }
  auto state = json::from_str<WindowState>(*text);
  if (!state) {
    window_logger.warn("window.json doesn't read, the window opens at its default size: {}",
                       state.error().message());
    return std::nullopt;
  }
  if (state->width <= 0 || state->height <= 0) {
    window_logger.warn("window.json names no size ({} x {}), the window opens at its default size",
                       state->width, state->height);
    return std::nullopt;
  }
  state->width = std::max(state->width, kMinWidth);
  state->height = std::max(state->height, kMinHeight);
  return *state;
}

Result<void> write_window_state(const std::filesystem::path& config_dir, const WindowState& state) {
  auto written = base::files::replace_unless_same(window_state_path(config_dir), json::to_string(state),
                                                  base::files::Access::ordinary);
  base::saves::report(kWindowStateFile, written);
  return written;
}

WindowStateKeeper::WindowStateKeeper(webview::Window& window, std::optional<WindowState> saved)
    : window_(window), normal_(saved.value_or(WindowState{})) {
  GtkWindow* gtk = window_.gtk_window();
  if (saved) {
    gtk_window_set_default_size(gtk, normal_.width, normal_.height);
    if (saved->maximized) gtk_window_maximize(gtk);
  } else {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(gtk, &width, &height);
    normal_.width = std::max(width, kMinWidth);
    normal_.height = std::max(height, kMinHeight);
  }
  handler_ = g_signal_connect(
      gtk, "configure-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer self) -> gboolean {
        if (normal(widget) && event->width > 0 && event->height > 0) {
          auto& kept = static_cast<WindowStateKeeper*>(self)->normal_;
          kept.width = event->width;
          kept.height = event->height;
        }
        return FALSE;
      }),
      this);
}

WindowStateKeeper::~WindowStateKeeper() { g_signal_handler_disconnect(window_.gtk_window(), handler_); }

WindowState WindowStateKeeper::current() const {
  WindowState now = normal_;
  now.maximized = window_.is_maximised();
  return now;
}

}  // namespace kestrune::app
