#pragma once
// Adding a font file: the checks, the copy into the fonts folder under a
// safe name that no other import can take at the same time, and what a
// successful import changes in the state.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/fonts.hpp"

namespace kestrune::components::settings {

inline constexpr std::uintmax_t kMaxFontFileBytes = 30ull * 1024 * 1024;

// The copy's name without the counter: the picked file's stem with every
// character but ASCII letters, digits and "-" made "_", leading "_" and "-"
// removed, "font" when nothing is left; then "." and the extension.
[[nodiscard]] std::string font_base_name(const std::filesystem::path& picked);

// Blocking: checks the picked file (size, extension, a readable face), then
// copies it into `fonts_dir` as "<base>.<ext>" or the first free
// "<base>-<n>.<ext>" (n = 2, 3, ...). The copy is written to a temporary file
// first and then linked to a name that must not exist yet, so a failed copy
// leaves nothing and two imports never share a name.
[[nodiscard]] std::expected<kestrune::settings::fonts::FontFile, std::string> import_font_file(
    const std::filesystem::path& picked, const std::filesystem::path& fonts_dir);

// `list` with `added` appended, sorted by lower-cased family, then weight (stable).
void add_installed_font(std::vector<kestrune::settings::fonts::FontFile>& list,
                        kestrune::settings::fonts::FontFile added);

}  // namespace kestrune::components::settings
