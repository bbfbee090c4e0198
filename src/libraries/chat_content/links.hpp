#pragma once
// Web links in message text: where they end, which name inline images, and
// which may be handed to the desktop's browser.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::chat_content::links {

// The text after the last "." is png, jpg, jpeg, gif or webp (ASCII case ignored).
[[nodiscard]] bool is_inline_image(std::string_view name);

// The last path segment before any "?" or "#", or "image" when that is empty.
[[nodiscard]] std::string image_link_name(std::string_view url);

// When `text` starts with "http://" or "https://": the byte length of the link
// (up to white space, without trailing ".,)!?:;"); otherwise 0.
[[nodiscard]] std::size_t link_length(std::string_view text);

// Starts with http:// or https:// (case ignored) followed by something, and
// holds no control character.
[[nodiscard]] bool is_openable(std::string_view url);

// A picture a server names for the page to load: an address is_openable()
// takes, or a base64 "data:" URL of a PNG, JPEG, GIF or WebP picture, which
// names no place. Nothing else goes into an img: a file, the program's own
// schemes (which would fetch with the pinned trust of whichever server they
// name), or a relative address, which the page resolves against its own.
[[nodiscard]] bool is_remote_picture(std::string_view url);

// `text` percent-encoded as one URL path segment: only ASCII letters, digits
// and "-._~" stay, so a server's id can never add a "/", "..", "?" or "#".
[[nodiscard]] std::string path_segment(std::string_view text);

}  // namespace kestrune::chat_content::links
