/*
 * Builds indented JSON in one string, with a stack of open containers that decides commas and line
 * breaks. Array elements are separated by before_value(), object members by key(), so inside an
 * object each value must follow its own key() call.
 */
#include "models/prefs_json.hpp"

#include <unicode/utf8.h>

namespace kestrune::models {

void PrettyWriter::number(float v) {
  // Not finite: the screens never store such a value, and JSON has no word
  // for it; the nearest finite value (0 for NaN) keeps the file readable.
  if (std::isnan(v)) v = 0.0f;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text(buffer, end);
  // Keeps integral floats recognisable: 1 becomes "1.0", while "0.35" and "1e+20" stay as they
  // are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  scalar(text);
}

void PrettyWriter::string(std::string_view s) {
  before_value();
  append_quoted(s);
}

void PrettyWriter::append_quoted(std::string_view s) {
  out_ += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past the whole character, so the bytes from start to i can be copied unchanged
    // below.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out_ += "\xEF\xBF\xBD";  // a broken byte sequence becomes U+FFFD so the file stays UTF-8
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else out_.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out_ += '"';
}

void PrettyWriter::key(std::string_view k) {
  if (levels_.back().count++ > 0) out_ += ',';
  newline_and_indent();
  append_quoted(k);
  out_ += ": ";
}

void PrettyWriter::before_value() {
  // Inside an object key() has already written the comma and indentation; at the top level neither
  // is wanted.
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) out_ += ',';
  newline_and_indent();
}

void PrettyWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  levels_.push_back({bracket == '[', 0});
}

void PrettyWriter::close(char bracket) {
  const bool empty = levels_.back().count == 0;
  // Popped before indenting so the bracket lines up with the line that opened it; an empty
  // container stays "{}" or "[]".
  levels_.pop_back();
  if (!empty) newline_and_indent();
  out_ += bracket;
}

void PrettyWriter::newline_and_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

}  // namespace kestrune::models
