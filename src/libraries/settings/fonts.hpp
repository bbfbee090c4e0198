#pragma once
// Fonts offered for the interface and the chat: the four built-in WOFF2 files,
// the faces the user added to the folder "fonts" of the configuration
// directory (both served to the page under "/kestrune-fonts/"), and the
// families installed on the system.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/scheme.hpp"

namespace kestrune::settings::fonts {

struct BuiltinFont {
  std::string_view file_name;  // served as "/kestrune-fonts/builtin/<file_name>"
  std::string_view family;     // as the stylesheet declares it
};

// In this order; the bytes are the compiled-in assets "fonts/<file_name>".
inline constexpr BuiltinFont BUILTIN[] = {
    {"KestruneBrush-Regular.woff2", "Kestrune Brush"},           // default interface font, 100-900
    {"KestruneBrushText-Regular.woff2", "Kestrune Brush Text"},  // default chat font, 400
    {"Geist-Variable.woff2", "Geist"},                           // fallback, 100-900
    {"Geist-Italic-Variable.woff2", "Geist"},                    // fallback, 100-900 italic
};

// The WOFF2 bytes of a built-in font (exact, case-sensitive name), or nothing.
[[nodiscard]] std::optional<std::span<const unsigned char>> builtin_bytes(std::string_view file_name);

// One face the user added.
struct FontFile {
  std::string file_name;  // passes valid_file_name
  std::string family;     // trimmed, never empty
  std::uint16_t weight = 400;
  bool italic = false;  // italic or oblique
  bool operator==(const FontFile&) const = default;
};

struct FaceInfo {
  std::string family;
  std::uint16_t weight = 400;
  bool italic = false;
  bool operator==(const FaceInfo&) const = default;
};

// A plain "name.ttf" / "name.otf": ASCII letters, digits, "-", "." and "_",
// not starting with ".", so it can never leave the fonts folder.
[[nodiscard]] bool valid_file_name(std::string_view name);

// The first face of a font file, or nothing when the file cannot be read or
// parsed or its first family name is blank.
[[nodiscard]] std::optional<FaceInfo> describe(const std::filesystem::path& path);

// The folder of added fonts: config_dir() / "fonts".
[[nodiscard]] std::filesystem::path user_fonts_dir();

// Every usable added face, sorted by lower-cased family, then weight (stable).
// Blocking: run on the blocking pool.
[[nodiscard]] std::vector<FontFile> scan();

// The installed system font families, byte-sorted, without duplicates or
// names beginning with ".". Computed once per process; blocking on first use.
[[nodiscard]] const std::vector<std::string>& system_families();

// The families of the fonts in `dirs` only, by the same rules (used when the
// system's fontconfig set-up cannot be loaded, and by tests).
[[nodiscard]] std::vector<std::string> families_in(std::span<const std::filesystem::path> dirs);

// A family name as a double-quoted CSS string, with every character that could
// end the string or the rule dropped.
[[nodiscard]] std::string css_string(std::string_view family);

// Runs blocking work off the UI thread (the async runtime's blocking pool).
using RunBlocking = std::function<void(std::move_only_function<void()>)>;

// The asset handler for "/kestrune-fonts/...": built-in fonts are answered at
// once from memory; added fonts are read by `run_blocking` and answered from
// there. Unknown names, invalid names and read errors answer 404 text/plain.
void handle_asset(const base::scheme::Request& request, base::scheme::Responder responder,
                  const RunBlocking& run_blocking);

// handle_asset bound to a runner, ready to register with the web view.
[[nodiscard]] base::scheme::Handler asset_handler(RunBlocking run_blocking);

}  // namespace kestrune::settings::fonts
