// Feeds arbitrary bytes to the reader of "/proc/N/stat", whose second field
// (the process name) another program chooses: any bytes, ")" included.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode_text.hpp"
#include "screenshare/app_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = kestrune::screenshare::app_audio::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parent = platform::parent_pid_from_stat(text);
  // A parent is only read after the name's closing ")".
  if (parent && text.find(')') == std::string_view::npos) std::abort();
  (void)kestrune::base::unicode::lower(text);
  return 0;
}
