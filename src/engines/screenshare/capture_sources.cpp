// The picker's list of screens and windows: KWin's, with each window's
// application icon from the icon lookup.

#include "screenshare/app_icons.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/kwin.hpp"

namespace kestrune::screenshare::capture::platform {

std::vector<CaptureSource> list_sources(SourceKind kind) {
  static const kwin::IconLookup icons = [](std::string_view name, std::optional<std::string_view> hint) {
    return app_audio::platform::resolve_icon(name, hint ? std::optional<std::string>(*hint) : std::nullopt);
  };
  return kwin::list_sources(kind, icons);
}

}  // namespace kestrune::screenshare::capture::platform
