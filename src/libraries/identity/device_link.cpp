/*
 * Reads and writes the sign-in link and tidies device names. QrLink::parse takes the text apart
 * strictly and refuses the whole link when one part is malformed, while signin_link joins the
 * parts it is given without checking them. Device names go through one shared filter, and the two
 * public functions differ in which code points they drop. Nothing here keeps state.
 */
#include "identity/device_link.hpp"

#include <algorithm>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "models/invite_link.hpp"

namespace kestrune::identity::device_link {

namespace {

constexpr std::string_view kPrefix = "kestrune://signin/";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A UUID in one of its usual text forms: 32 hex digits, optionally hyphenated
// 8-4-4-4-12, optionally in braces or after "urn:uuid:".
bool is_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() > kUrn.size() && base::ascii::istarts_with(text, kUrn))
    text.remove_prefix(kUrn.size());
  else if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, text.size() - 2);
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  // 32 digits and 4 hyphens.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens follow from the group lengths: 8, then 8 + 1 + 4 = 13, then 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// URL-safe Base64 without padding that decodes to exactly 32 bytes (43
// characters, the last one's unused bits zero).
std::optional<std::array<std::uint8_t, 32>> decode_secret(std::string_view text) {
  // 43 characters carry 258 bits: 256 for the secret and 2 spare. This also bounds the writes
  // below to 32 bytes.
  if (text.size() != 43) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::array<std::uint8_t, 32> out{};
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t n = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    // For "AQ" the values 0 and 16 make 12 held bits; the top 8 give byte 1 and the low 4, all
    // zero, wait for the next character.
    if (held >= 8) {
      held -= 8;
      out[n++] = static_cast<std::uint8_t>(bits >> held);
      // Drops the bits just written, so after the loop only the two spare bits are left to test.
      bits &= (1u << held) - 1;
    }
  }
  // Otherwise several texts would decode to one secret. The last character's value must be a
  // multiple of 4, such as "A", "E" or "I".
  if (bits != 0) return std::nullopt;  // trailing bits must be zero
  return out;
}

// 64 hex digits as upper-case pairs joined by ":".
std::optional<std::string> pinning_form(std::string_view digits) {
  if (digits.size() != 64 || !std::ranges::all_of(digits, is_hex)) return std::nullopt;
  std::string out;
  // The length is known to be 64, so i + 1 stays in range; the result is 32 pairs and 31 colons,
  // 95 characters.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i) out += ':';
    out += base::ascii::to_upper(digits[i]);
    out += base::ascii::to_upper(digits[i + 1]);
  }
  return out;
}

}  // namespace

std::optional<QrLink> QrLink::parse(std::string_view text) {
  text = base::unicode::trim(text);
  if (!base::ascii::istarts_with(text, kPrefix)) return std::nullopt;
  std::string_view path = text.substr(kPrefix.size());
  std::optional<std::string> fingerprint;
  // Cut off before the path is split, so the secret ends where the query starts. A malformed
  // fingerprint refuses the link rather than passing as a link without one.
  if (auto fp = path.find("?fp="); fp != std::string_view::npos) {
    fingerprint = pinning_form(path.substr(fp + 4));
    if (!fingerprint) return std::nullopt;
    path = path.substr(0, fp);
  }
  const auto first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = path.find('/', first + 1);
  // Exactly two slashes are accepted: address, link id, secret.
  if (second == std::string_view::npos || path.find('/', second + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view address = path.substr(0, first);
  const std::string_view link_id = path.substr(first + 1, second - first - 1);
  if (!models::invite_link::is_address(address) || !is_uuid(link_id)) return std::nullopt;
  auto secret = decode_secret(path.substr(second + 1));
  if (!secret) return std::nullopt;
  QrLink link;
  link.address = std::string(address);
  // Only the letter case is normalised; hyphens, braces or a "urn:uuid:" prefix stay as written.
  link.link_id = base::ascii::lower(link_id);
  link.fingerprint = std::move(fingerprint);
  link.secret = *secret;
  return link;
}

namespace {

// The code point at `i` and its length in bytes; text is known to be UTF-8.
std::pair<std::uint32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length, and 0x7F >> n keeps its payload bits. E2 80 AE has n = 3 and
  // mask 0x0F, giving 2, then 0x80, then 0x202E.
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
  return {cp, n};
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Embeddings and overrides, isolates, and the two direction marks: invisible characters that can
// reorder how a name is displayed.
bool is_bidi_control(std::uint32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F;
}

template <class Drop>
std::string clean(std::string_view name, Drop drop) {
  constexpr std::size_t kMaxChars = 64;
  // Has to come first, since code_point relies on well-formed lead bytes. Invalid text becomes an
  // empty name.
  if (!base::unicode::is_utf8(name)) return {};
  std::string kept;
  std::size_t count = 0;
  // The limit counts kept code points, not bytes, and dropped ones do not use it up. Trimming
  // comes after it, so the result can be shorter.
  for (std::size_t i = 0; i < name.size() && count < kMaxChars;) {
    auto [cp, n] = code_point(name, i);
    if (!drop(cp)) {
      kept.append(name.substr(i, n));
      ++count;
    }
    i += n;
  }
  return std::string(base::unicode::trim(kept));
}

}  // namespace

std::string wire_device(std::string_view name) { return clean(name, is_control); }

// The 64-character limit applies before the direction controls go: a name whose first 64 kept
// characters include 4 of them ends up with at most 60.
std::string clean_device(std::string_view name) {
  return clean(wire_device(name), [](std::uint32_t cp) { return is_bidi_control(cp); });
}

std::string signin_link(std::string_view address, std::string_view link_id,
                        const std::array<std::uint8_t, 32>& secret, std::string_view fingerprint) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text = std::string(kPrefix) + std::string(address) + "/" + std::string(link_id) + "/";
  std::uint32_t bits = 0;
  int held = 0;
  for (std::uint8_t byte : secret) {
    bits = (bits << 8) | byte;
    held += 8;
    // At most 4 bits wait between bytes, so 12 are held at once; older bits shifting out of the
    // top have already been written.
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  // 256 bits fill 42 characters and leave 4, padded here with two zero bits to make the 43rd, as
  // decode_secret requires.
  if (held > 0) text += kAlphabet[(bits << (6 - held)) & 0x3F];
  std::string digits;
  // Turns the colon-separated form back into the plain digits that parse expects.
  for (char c : fingerprint)
    if (c != ':') digits += c;
  // An empty fingerprint adds no suffix, which parse reads as a link without one.
  if (!digits.empty()) text += "?fp=" + digits;
  return text;
}

}  // namespace kestrune::identity::device_link
