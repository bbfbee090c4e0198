// Feeds arbitrary bytes to the desktop-file reader, as any installed
// application's ".desktop" file could hold them. What it returns must keep
// the reader's promises: a trimmed icon, a program name without spaces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode_text.hpp"
#include "screenshare/app_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = kestrune::screenshare::app_audio::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = platform::read_desktop_file(text);
  if (!entry) return 0;
  if (kestrune::base::unicode::trim(entry->icon) != entry->icon) std::abort();
  if (!kestrune::base::unicode::is_utf8(entry->icon)) std::abort();
  if (entry->exec && (entry->exec->empty() || entry->exec->find_first_of(" \t\n\r") != std::string::npos))
    std::abort();
  if (entry->name && !kestrune::base::unicode::is_utf8(*entry->name)) std::abort();
  return 0;
}
