#include "components/voice/clip_media_type.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::components::voice {

namespace {

// Our own table: the system's mime.types names WAV "audio/x-wav", while the
// servers expect the registered "audio/wav". Sorted by extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
    {"aac", "audio/aac"},        {"aif", "audio/aiff"},       {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},      {"amr", "audio/amr"},        {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},        {"mid", "audio/midi"},       {"midi", "audio/midi"},
    {"mka", "audio/x-matroska"}, {"mkv", "video/x-matroska"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},        {"oga", "audio/ogg"},        {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},      {"wav", "audio/wav"},        {"weba", "audio/webm"},
    {"webm", "video/webm"},      {"wma", "audio/x-ms-wma"},
}};

constexpr std::string_view kUnknown = "application/octet-stream";

// After the last "." of the last component, unless the component is ".." or
// its only dot leads it (a hidden file has no extension).
std::optional<std::string_view> extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string clip_media_type(std::string_view path) {
  const auto ext = extension(path);
  if (!ext || !base::unicode::is_utf8(*ext)) return std::string(kUnknown);
  const std::string key = base::ascii::lower(*ext);
  const auto found = std::ranges::lower_bound(kTypes, std::string_view(key), {},
                                              &std::pair<std::string_view, std::string_view>::first);
  if (found == kTypes.end() || found->first != key) return std::string(kUnknown);
  return std::string(found->second);
}

}  // namespace kestrune::components::voice
