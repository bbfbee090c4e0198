#include "device_link.hpp"

#include <cstdint>

#include "unicode_text.hpp"

namespace kestrune::device_link {

std::optional<QrLink> QrLink::parse(std::string_view) { return std::nullopt; }

namespace {

// The code point at `i` and its length in bytes; text is known to be UTF-8.
std::pair<std::uint32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
  return {cp, n};
}

// Control characters (C0, DEL, C1) and the bidirectional overrides that could
// make a name read as something else.
bool printable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F) return false;
  return true;
}

}  // namespace

std::string clean_device(std::string_view name) {
  constexpr std::size_t kMaxChars = 64;
  if (!unicode::is_utf8(name)) return {};
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < kMaxChars;) {
    auto [cp, n] = code_point(name, i);
    if (printable(cp)) {
      kept.append(name.substr(i, n));
      ++count;
    }
    i += n;
  }
  return std::string(unicode::trim(kept));
}

}  // namespace kestrune::device_link
