/*
 * Builds JSON text by appending to out_, while levels_ keeps one entry per open bracket with its
 * kind and item count. Strings, floats and opening brackets pass through before_value, which
 * places the comma and line break of an array item. In an object key places them instead, so a
 * member needs key before its value. Both key and close work on the innermost level and need one
 * to be open.
 */
#include "json/writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/utf8.h>

namespace kestrune::json {

template <class F>
void Writer::floating(F v) {
  // JSON has no spelling for NaN or infinity: NaN goes out as 0.0, and an infinity as the largest
  // finite F with its sign kept.
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<F>::max(), v);
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  before_value();
  out_ += text;
  // "1.0", not "1": the value reads back as a number with a fraction.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::number(float v) { floating(v); }
void Writer::number(double v) { floating(v); }

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(s);
}

void Writer::append_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < length) {
    // Plain printable ASCII goes out in one piece.
    std::int32_t run = i;
    while (run < length && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' && bytes[run] != '\\') ++run;
    out_.append(s.data() + i, static_cast<std::size_t>(run - i));
    i = run;
    if (i == length) break;

    const std::uint8_t b = bytes[i];
    if (b >= 0x80) {
      const std::int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      // U8_NEXT sets c negative for an ill-formed sequence and has already moved i past it, so one
      // U+FFFD replaces it and the loop still advances.
      if (c < 0) out_ += "\xEF\xBF\xBD";
      else out_.append(s.data() + start, static_cast<std::size_t>(i - start));
      continue;
    }
    ++i;
    switch (b) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[b >> 4];
        out_ += kHex[b & 0xf];
    }
  }
  out_ += '"';
}

void Writer::key(std::string_view k) {
  if (levels_.back().count++ > 0) out_ += ',';
  newline_and_indent();
  append_quoted(k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) out_ += ',';
  newline_and_indent();
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  levels_.push_back({bracket == '[', 0});
}

void Writer::close(char bracket) {
  // The count must be read before the pop. Popping before the indent puts the closing bracket at
  // the depth of its container, and an empty container stays [] or {} even when pretty.
  const bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (!empty) newline_and_indent();
  out_ += bracket;
}

void Writer::newline_and_indent() {
  if (!pretty_) return;
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

}  // namespace kestrune::json
