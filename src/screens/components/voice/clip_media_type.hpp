#pragma once
// The media type an uploaded soundboard clip is sent with, from its path's
// extension alone (the content is not looked at).

#include <string>
#include <string_view>

namespace kestrune::components::voice {

// The type of the extension of `path`'s last component, ignoring case:
// "Horn.MP3" gives "audio/mpeg", "a.wav" "audio/wav". No extension (".ogg",
// "horn", ".."), one that is not UTF-8 or one the table lacks gives
// "application/octet-stream".
[[nodiscard]] std::string clip_media_type(std::string_view path);

}  // namespace kestrune::components::voice
