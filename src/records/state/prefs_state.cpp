/*
 * Keeps the installed font list and the chosen UI and chat families in step when a font file is
 * added or removed.
 */
#include "state/prefs_state.hpp"

#include <algorithm>

namespace kestrune::state {

void PrefsState::font_removed(const std::string& file_name, const std::string& family,
                              const std::vector<std::string>& still_offered) const {
  namespace fonts = ::kestrune::settings::fonts;
  installed_fonts.update([&](auto& list) {
    std::erase_if(list, [&](const fonts::FontFile& f) { return f.file_name == file_name; });
  });
  const auto& left = installed_fonts.peek();
  // A family can span several files: removing its bold file while the regular one is installed
  // changes neither choice. The removed file must already be out of the list here.
  if (std::ranges::find(left, family, &fonts::FontFile::family) != left.end()) return;
  if (std::ranges::find(still_offered, family) != still_offered.end()) return;
  if (ui_font.peek() == family) ui_font.set(std::nullopt);
  if (chat_font.peek() == family) chat_font.set(std::nullopt);
}

void PrefsState::font_installed(std::vector<settings::fonts::FontFile> installed,
                                const std::string& family) const {
  if (!ui_font.peek()) ui_font.set(family);
  installed_fonts.set(std::move(installed));
}

}  // namespace kestrune::state
