#pragma once
// The one main window as start-up describes it to the UI runtime: title,
// no window-manager decorations (the page draws its own title bar), minimum
// size, icon, the media scheme, the font assets and the head script.
//
// And the window as the user left it, "window.json" in the configuration
// directory: its size while neither maximised nor full screen, and whether
// it was maximised, {"width":1280,"height":800,"maximized":true}. A start
// without the file (or with one that does not read) leaves the size to GTK.
//
//   WindowStateKeeper keeper(window, read_window_state(dir));   // before show()
//   ...main loop...
//   (void)write_window_state(dir, keeper.current());

#include <string>

#include <filesystem>
#include <optional>
#include "models/prefs.hpp"

#include "base/error.hpp"
#include "base/save_report.hpp"
#include "json/record.hpp"
#include "webview/window.hpp"

namespace kestrune::app {

inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 650;

// Needs a running rt::Runtime: the font assets of the user are read on its
// blocking pool.
[[nodiscard]] webview::WindowOptions window_options();

// The primary background of the theme the preferences choose (a built-in,
// custom or saved one), for the window's first frames; a colour that is not
// CSS gives the default palette's.
[[nodiscard]] std::string theme_background(const models::Prefs& prefs);
// The palette of the theme `theme` names: a built-in one, "custom",
// "custom-fancy" or a saved one.
[[nodiscard]] models::CustomTheme theme_palette(const std::string& theme, const models::CustomTheme& custom,
                                                const models::CustomTheme& custom_fancy,
                                                const std::vector<models::SavedTheme>& saved);
// What the toolkit draws for the page (a select's open list) in the palette's colours.
[[nodiscard]] webview::ToolkitColours toolkit_colours(const models::CustomTheme& palette);
struct WindowState {
  int width = kMinWidth;  // logical pixels, of the window neither maximised nor full screen
  int height = kMinHeight;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

constexpr auto describe(json::Type<WindowState>) {
  return json::record<WindowState>("WindowState", json::required("width", &WindowState::width),
                                   json::required("height", &WindowState::height),
                                   json::with_default("maximized", &WindowState::maximized));
}

[[nodiscard]] std::filesystem::path window_state_path(const std::filesystem::path& config_dir);
// The saved state; none without a file or when it does not read (logged) or
// names no size. A size below the minimum comes back raised to it.
[[nodiscard]] std::optional<WindowState> read_window_state(const std::filesystem::path& config_dir);
// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kWindowStateFile{"window.json", "the window's size"};
// Replaces the file atomically and reports how that went; the error is the
// system's text, and the previous file stays whole on failure.
[[nodiscard]] Result<void> write_window_state(const std::filesystem::path& config_dir,
                                              const WindowState& state);

// Gives the window its saved size and maximised state before it is first
// shown, then follows its size whenever it is neither maximised nor full
// screen, so that a window closed while maximised keeps the size it comes
// back to on unmaximising.
class WindowStateKeeper {
 public:
  WindowStateKeeper(webview::Window& window, std::optional<WindowState> saved);
  ~WindowStateKeeper();
  WindowStateKeeper(const WindowStateKeeper&) = delete;
  WindowStateKeeper& operator=(const WindowStateKeeper&) = delete;

  // What to save now.
  [[nodiscard]] WindowState current() const;

 private:
  webview::Window& window_;
  WindowState normal_;
  unsigned long handler_ = 0;
};

}  // namespace kestrune::app
