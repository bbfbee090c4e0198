/*
 * Splits a multipart body held in memory into its parts, in the order they appear. parse_multipart
 * reads the boundary through header_parameter, walks from one delimiter to the next and hands the
 * bytes between two of them to parse_part, which separates headers from content. The first
 * malformed piece ends the whole parse with an error, so a caller gets all the parts or none.
 */
#include "support/multipart.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace kestrune::testing {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parameters after the first ";" of a header value: name=token or name="quoted".
std::optional<std::string> header_parameter(std::string_view value, std::string_view wanted) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    value.remove_prefix(pos + 1);
    std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(value.substr(0, eq));
    value = trim(value.substr(eq + 1));
    std::string parsed;
    if (!value.empty() && value.front() == '"') {
      std::size_t i = 1;
      for (; i < value.size() && value[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value: "a\"b" is read as a"b.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        parsed += value[i];
      }
      if (i >= value.size()) return std::nullopt;  // unterminated quote
      // The quoted text is consumed before the next ";" is looked for, so a semicolon inside
      // quotes does not split the value.
      value.remove_prefix(i + 1);
    } else {
      std::size_t end = value.find(';');
      parsed = std::string(trim(value.substr(0, end)));
      value.remove_prefix(end == std::string_view::npos ? value.size() : end);
    }
    if (boost::algorithm::iequals(name, wanted)) return parsed;
    pos = value.find(';');
  }
  return std::nullopt;
}

Result<MultipartPart> parse_part(std::string_view raw) {
  // A part without headers starts straight with the empty line.
  std::size_t head_end = raw.starts_with("\r\n") ? 0 : raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("multipart part without a header block");
  MultipartPart part;
  // With a header block the body starts after the four bytes of the empty line: for "A:
  // b\r\n\r\nhi" head_end is 4 and the body starts at 8.
  part.body = std::string(raw.substr(head_end == 0 ? 2 : head_end + 4));
  std::string_view head = raw.substr(0, head_end);
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("multipart header without a colon");
    auto& [name, value] = part.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                    std::string(trim(line.substr(colon + 1))));
    if (boost::algorithm::iequals(name, "content-disposition")) {
      // A missing name becomes empty, while a missing filename stays none, so a plain field
      // differs from an upload whose filename is empty.
      part.name = header_parameter(value, "name").value_or("");
      part.filename = header_parameter(value, "filename");
    } else if (boost::algorithm::iequals(name, "content-type")) {
      part.content_type = value;
    }
  }
  return part;
}

}  // namespace

Result<std::vector<MultipartPart>> parse_multipart(std::string_view content_type, std::string_view body) {
  if (!boost::algorithm::istarts_with(trim(content_type), "multipart/")) return fail("not a multipart body");
  std::optional<std::string> boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return fail("multipart content type without a boundary");

  const std::string delimiter = "--" + *boundary;
  // Treat the body as if preceded by CRLF so the first delimiter looks like the others.
  std::string text = "\r\n" + std::string(body);
  // The view points into text, which lives until the return; parse_part copies what it keeps, so
  // the parts do not depend on it.
  std::string_view rest = text;
  std::size_t start = rest.find("\r\n" + delimiter);
  if (start == std::string_view::npos) return fail("multipart body without its boundary");
  // Anything before the first delimiter is discarded.
  rest.remove_prefix(start + 2 + delimiter.size());

  std::vector<MultipartPart> parts;
  for (;;) {
    if (rest.starts_with("--")) return parts;  // closing delimiter
    std::size_t line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return fail("multipart body ends inside a delimiter line");
    rest.remove_prefix(line_end + 2);
    std::size_t next = rest.find("\r\n" + delimiter);
    if (next == std::string_view::npos) return fail("multipart body without its closing boundary");
    parts.push_back(KESTRUNE_TRY(parse_part(rest.substr(0, next))));
    // Leaves rest just behind the delimiter, where "--" marks the end. The body
    // "--B\r\n\r\nhi\r\n--B--" gives one part "hi", then rest is "--" and the loop returns.
    rest.remove_prefix(next + 2 + delimiter.size());
  }
}

}  // namespace kestrune::testing
