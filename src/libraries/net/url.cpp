/*
 * Escapes values byte by byte for use in URLs, with one set of plain bytes for path segments and
 * another for form data. form_query() builds on form_component(), so a separator inside a name or
 * value cannot be taken for a real one.
 */
#include "net/url.hpp"

#include <algorithm>

namespace kestrune::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
  // The high four bits come first: '/' is 0x2F and becomes "%2F".
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string path_segment(std::string_view value) {
  // Dots count as plain below, so these two need their own answer.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  const auto plain = [](unsigned char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  };
  // Ids are mostly plain already: copied whole.
  if (std::ranges::all_of(value, plain)) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_component(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // A literal '+' falls through to the escape and becomes "%2B", which keeps it distinct from a
    // space.
    if (c == ' ') {
      out += '+';
    } else if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_component(name);
    out += '=';
    out += form_component(value);
  }
  return out;
}

}  // namespace kestrune::net
