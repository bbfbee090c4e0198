#pragma once
// The program's one application id: the GLib program name (so the window
// manager reports the window under it), the file names of the desktop file and
// the icon, the desktop file's StartupWMClass, the URL scheme handler entry
// and the tray item's id.

#include <string_view>

namespace kestrune::desktop {

inline constexpr std::string_view kAppId = "app.kestrune.Kestrune";

// The embedded window and tray icon: a 292 x 292 PNG with alpha.
inline constexpr std::string_view kIconAsset = "icons/kestrune.png";

}  // namespace kestrune::desktop
