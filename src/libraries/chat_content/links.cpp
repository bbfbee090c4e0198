/*
 * Judges links and file names by their characters alone, without a full URL parser and without any
 * state. is_openable and is_remote_picture compare a lower-cased copy of the first bytes, the
 * latter accepting whatever the former does, while link_length takes lower-case schemes only.
 */
#include "chat_content/links.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/unicode_text.hpp"

namespace kestrune::chat_content::links {

namespace {
[[nodiscard]] std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

bool is_inline_image(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Refuses names with no dot and names ending in one, such as "photo."; ".png" passes.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  constexpr std::array<std::string_view, 5> kImages{"png", "jpg", "jpeg", "gif", "webp"};
  return std::ranges::find(kImages, ext) != kImages.end();
}

std::string image_link_name(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  const std::string_view path = url.substr(0, cut);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? std::string("image") : std::string(last);
}

std::size_t link_length(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return 0;
  std::size_t end = base::unicode::find_white_space(text);
  while (end > 0 && std::string_view(".,)!?:;").find(text[end - 1]) != std::string_view::npos) --end;
  return end;
}

bool is_openable(std::string_view url) {
  const std::string head = ascii_lower(url.substr(0, 8));
  if (!head.starts_with("http://") && !head.starts_with("https://")) return false;
  // A bare scheme names no place.
  if (url.size() == (head.starts_with("https://") ? 8u : 7u)) return false;
  for (std::size_t i = 0; i < url.size();) {
    const base::unicode::CodePoint c = base::unicode::next_code_point(url, i);
    if (c < 0) continue;  // a malformed byte is not a control character
    // Refuses the C0 controls, DEL (127) and the C1 controls (128 to 159), judged by code point
    // because the C1 ones take two bytes in UTF-8.
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  return true;
}

bool is_remote_picture(std::string_view url) {
  if (is_openable(url)) return true;
  // The longest prefix below has 23 characters, so 24 bytes are enough and a large picture isn't
  // copied.
  const std::string head = ascii_lower(url.substr(0, 24));
  constexpr std::array<std::string_view, 4> kInline{"data:image/png;base64,", "data:image/jpeg;base64,",
                                                    "data:image/gif;base64,", "data:image/webp;base64,"};
  return std::ranges::any_of(kInline, [&](std::string_view prefix) { return head.starts_with(prefix); });
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // High four bits first: "/" is 0x2F and becomes "%2F". A character of several bytes gets one
      // escape per byte.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  // "." and ".." are the only plain segments that still move along the path.
  if (out == "." || out == "..") {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace kestrune::chat_content::links
